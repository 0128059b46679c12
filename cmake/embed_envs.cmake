# Writes OUT, a C++ source holding every .env file below ROOT/.envs as
# { relative path, content } pairs. Run by the build, not at configure time.
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/.envs/*.env)
list(SORT files)
set(body "")
foreach(rel ${files})
  file(READ ${ROOT}/${rel} content)
  string(APPEND body "    {\"${rel}\", R\"keepctl_env(${content})keepctl_env\"},\n")
endforeach()
list(LENGTH files count)
if(count EQUAL 0)
  set(array "static constexpr ExampleEnvFile* kFiles = nullptr;\nstatic constexpr std::size_t kCount = 0;\n")
else()
  set(array "static constexpr ExampleEnvFile kFiles[] = {\n${body}};\nstatic constexpr std::size_t kCount = ${count};\n")
endif()
file(WRITE ${OUT}.tmp "// Generated from .envs/ by cmake/embed_envs.cmake; do not edit.
#include \"session/example_envs.hpp\"

namespace keepctl {
namespace {
${array}}  // namespace

std::span<const ExampleEnvFile> embeddedExampleEnvs() { return {kFiles, kCount}; }

}  // namespace keepctl
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
