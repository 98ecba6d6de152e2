# 32-bit x86 build on an amd64 Debian host: the multilib compilers with -m32, the i386
# libraries (libcrypto found through PKG_CONFIG_LIBDIR, set by tools/test.sh --m32).
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# The benchmark packages exist here only for amd64: the benchmarks stay out of this build.
set(CMAKE_DISABLE_FIND_PACKAGE_benchmark ON)
set(CMAKE_DISABLE_FIND_PACKAGE_spdlog ON)
