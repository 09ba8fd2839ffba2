# Writes the catalogue text into a C++ source, so every program that links
# the catalogue library carries it (also under Wine, where no source path
# is at hand). Run with -DINPUT=<catalogue> -DOUTPUT=<source>, and
# -DNAMESPACE=<namespace> for a library other than the catalogue's.
if(NOT NAMESPACE)
  set(NAMESPACE velmark_catalog)
endif()
file(READ "${INPUT}" text)
string(FIND "${text}" ")velmark_catalog\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter )velmark_catalog\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from velmark-catalog.json by Embed.cmake; do not edit.\n"
  "namespace ${NAMESPACE} {\n"
  "extern const char* const kEmbeddedCatalog;\n"
  "const char* const kEmbeddedCatalog = R\"velmark_catalog(" "${text}" ")velmark_catalog\";\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
