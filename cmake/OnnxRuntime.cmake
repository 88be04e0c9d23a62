# ONNX Runtime's C library and header and the voice-activity model, fetched by
# scripts/fetch-onnxruntime.sh into OSTREL_THIRD_PARTY_DIR.
set(OSTREL_THIRD_PARTY_DIR "${CMAKE_SOURCE_DIR}/.cache/third_party" CACHE PATH
    "Folder scripts/fetch-onnxruntime.sh fetches the speech runtime and model into")

set(OSTREL_ONNXRUNTIME_LIBRARY "${OSTREL_THIRD_PARTY_DIR}/onnxruntime/lib/libonnxruntime.so.1")
set(OSTREL_ONNXRUNTIME_INCLUDE_DIR "${OSTREL_THIRD_PARTY_DIR}/onnxruntime/include")
set(OSTREL_SILERO_MODEL "${OSTREL_THIRD_PARTY_DIR}/models/silero_vad.onnx")
foreach(piece OSTREL_ONNXRUNTIME_LIBRARY OSTREL_SILERO_MODEL)
  if(NOT EXISTS "${${piece}}")
    message(FATAL_ERROR "${${piece}} is missing: run scripts/setup.sh")
  endif()
endforeach()
if(NOT EXISTS "${OSTREL_ONNXRUNTIME_INCLUDE_DIR}/onnxruntime_c_api.h")
  message(FATAL_ERROR "${OSTREL_ONNXRUNTIME_INCLUDE_DIR}/onnxruntime_c_api.h is missing: run scripts/setup.sh")
endif()

add_library(OnnxRuntime::OnnxRuntime SHARED IMPORTED GLOBAL)
set_target_properties(OnnxRuntime::OnnxRuntime PROPERTIES
  IMPORTED_LOCATION "${OSTREL_ONNXRUNTIME_LIBRARY}"
  IMPORTED_SONAME "libonnxruntime.so.1")
# The header is someone else's: its warnings are not ours.
target_include_directories(OnnxRuntime::OnnxRuntime SYSTEM INTERFACE "${OSTREL_ONNXRUNTIME_INCLUDE_DIR}")

# The node package the comparison benchmark runs the same model under.
set(OSTREL_ONNXRUNTIME_NODE_MODULES "${OSTREL_THIRD_PARTY_DIR}/node/node_modules")
