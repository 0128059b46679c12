"""What the binary loads at start: libcurl and its tree of libraries only
when a request is made, never for commands that make none."""

import subprocess

import pytest

from conftest import KEEPCTL


def loaded_libraries(sandbox, *args, input=None):
    """Runs keepctl with the dynamic loader's library trace; returns the
    result and the set of shared objects it loaded."""
    trace = sandbox.root / "ld-trace"
    result = sandbox.run(*args, input=input, env={"LD_DEBUG": "libs", "LD_DEBUG_OUTPUT": str(trace)})
    names = set()
    for path in sandbox.root.glob("ld-trace.*"):
        for line in path.read_text().splitlines():
            # "     12345:	calling init: /lib/x86_64-linux-gnu/libcurl.so.4"
            if "calling init:" in line:
                names.add(line.rsplit("/", 1)[-1].strip())
        path.unlink()
    return result, names


def test_binary_does_not_link_libcurl_nor_search_extra_folders():
    dynamic = subprocess.run(["readelf", "-d", KEEPCTL], capture_output=True, text=True, check=True).stdout
    needed = [line for line in dynamic.splitlines() if "(NEEDED)" in line]
    assert needed, dynamic
    assert not [line for line in needed if "libcurl" in line]
    # A search path costs failed opens at every start, and an empty entry
    # would load libraries from the current folder.
    assert "(RPATH)" not in dynamic and "(RUNPATH)" not in dynamic, dynamic


@pytest.mark.parametrize("args", [("--version",), ("__complete", ""), ("help",)])
def test_commands_without_a_request_do_not_load_libcurl(sandbox, args):
    result, names = loaded_libraries(sandbox, *args)
    assert result.returncode == 0, result.stderr
    assert names, "the loader trace was empty"
    assert not [name for name in names if "libcurl" in name], sorted(names)
    # libcurl's own dependencies stay out too, not just libcurl itself.
    assert not [name for name in names if name.startswith(("libssl", "libgnutls", "libldap", "libssh"))]


def test_a_request_loads_libcurl_and_still_works(sandbox, fakebao):
    result, names = loaded_libraries(sandbox, "status", "--addr", fakebao.addr, "--json")
    assert result.returncode == 0, result.stderr
    assert '"sealed":false' in result.stdout.replace(" ", "")
    assert "libcurl.so.4" in names
    assert len(fakebao.requests_to("GET", "/v1/sys/seal-status")) == 1
