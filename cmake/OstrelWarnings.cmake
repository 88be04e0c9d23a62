# Compiler warnings and Qt's strictness defines, carried by interface targets that every
# project target links, so third-party code and consumers of the build are not affected.
option(OSTREL_WERROR "Treat compiler warnings as errors" OFF)

add_library(ostrel_warnings INTERFACE)
target_compile_options(ostrel_warnings INTERFACE
  -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual -Wsuggest-override
  $<$<BOOL:${OSTREL_WERROR}>:-Werror>)
target_compile_definitions(ostrel_warnings INTERFACE
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

# String literals name their encoding (QStringLiteral, QLatin1String, QLatin1Char): no silent
# conversion from const char*. The libraries, the program, the benchmarks and the fuzz targets
# meet it; the tests, with several hundred plain literals, do not yet.
add_library(ostrel_strict_strings INTERFACE)
target_compile_definitions(ostrel_strict_strings INTERFACE QT_NO_CAST_FROM_ASCII)
