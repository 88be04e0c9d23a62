# Some compilers (clang among them) turn atomics of small structs such as
# std::atomic<std::optional<quint16>> into calls to libatomic, which is then needed at link time.
include(CheckCXXSourceCompiles)
set(_ostrel_atomic_probe [=[
#include <atomic>
#include <cstdint>
#include <optional>
std::atomic<std::optional<std::uint16_t>> value;
int main() {
    value.store(std::uint16_t(3));
    std::optional<std::uint16_t> expected = std::uint16_t(3);
    value.compare_exchange_strong(expected, std::nullopt);
    return value.load().value_or(0);
}
]=])
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("${_ostrel_atomic_probe}" OSTREL_ATOMICS_WITHOUT_LIBATOMIC)
if(NOT OSTREL_ATOMICS_WITHOUT_LIBATOMIC)
  set(CMAKE_REQUIRED_LIBRARIES atomic)
  check_cxx_source_compiles("${_ostrel_atomic_probe}" OSTREL_ATOMICS_WITH_LIBATOMIC)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(NOT OSTREL_ATOMICS_WITH_LIBATOMIC)
    message(FATAL_ERROR "std::atomic of small structs does not link, not even with libatomic")
  endif()
  # At the end of every link line, after the libraries that call into it.
  string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -latomic")
endif()
unset(CMAKE_REQUIRED_QUIET)
unset(_ostrel_atomic_probe)
