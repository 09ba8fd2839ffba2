# Writes the catalogue text into a C++ source, so every program that links
# the catalogue library carries it (also under Wine, where no source path
# is at hand). Run with -DINPUT=<catalogue> -DOUTPUT=<source>, and
# -DNAMESPACE=<namespace> for a library other than the catalogue's.
#
# The text is an array of bytes, not a string literal: a literal this long
# is beyond what the standard asks compilers to take (-Woverlength-strings).
if(NOT NAMESPACE)
  set(NAMESPACE velmark_catalog)
endif()
file(READ "${INPUT}" hex HEX)
# 32 bytes a line, each as 0xNN.
string(REGEX REPLACE "(................................................................)" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from velmark-catalog.json by Embed.cmake; do not edit.\n"
  "namespace ${NAMESPACE} {\n"
  "namespace {\n"
  "const unsigned char kText[] = {\n" "${bytes}" "0};\n"
  "}  // namespace\n"
  "extern const char* const kEmbeddedCatalog;\n"
  "const char* const kEmbeddedCatalog = reinterpret_cast<const char*>(kText);\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
