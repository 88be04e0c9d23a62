# The formula typesetter's files (katex.min.js, katex.min.css and the fonts the style sheet names),
# fetched by scripts/fetch-katex.sh into OSTREL_THIRD_PARTY_DIR; the build copies them beside the
# programs as the resource folder KaTeX.
set(OSTREL_KATEX_DIR "${OSTREL_THIRD_PARTY_DIR}/katex")
foreach(piece katex.min.js katex.min.css fonts)
  if(NOT EXISTS "${OSTREL_KATEX_DIR}/${piece}")
    message(FATAL_ERROR "${OSTREL_KATEX_DIR}/${piece} is missing: run scripts/setup.sh")
  endif()
endforeach()
