# The Debian package (`make package`, or `cpack -G DEB` in the build folder):
# the files `make install` puts down, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keepctl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "keepctl maintainers <keepctl@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Hardened OpenBao deployment and management CLI")
set(CPACK_PACKAGE_DESCRIPTION
    "keepctl deploys self-hosted OpenBao servers as Docker Compose stacks, initializes them, configures OIDC sign-in, imports project secrets and reports their health. Secrets never come from the command line and are never written to disk.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# The shared libraries the binary links come from dpkg-shlibdeps. libcurl is
# named as well, since the binary may load it only when the first request is
# made, out of dpkg-shlibdeps' sight.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4")
# What the workflows run: docker with Compose, sudo for ownership changes,
# a clipboard program for rotate-oidc.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "docker.io | docker-ce, sudo, bash-completion, wl-clipboard | xclip | xsel")

# cpack installs from the build as it stands and builds nothing itself (its
# "preinstall" step would otherwise build every test); `make package` builds
# first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

include(CPack)
