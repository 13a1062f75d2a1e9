# Writes a C++ source that holds the page's files as byte arrays (see src/assets.h).
# Inputs: UI_DIR (the ui/ folder), FILE_LIST (a file naming one relative path per line),
# OUTPUT (the source to write; left untouched when its content would not change).
file(STRINGS "${FILE_LIST}" names)
list(SORT names)
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS names)
  file(READ "${UI_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # A trailing zero keeps the array non-empty for an empty file; `size` leaves it out.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 line_of_bytes)
  string(REGEX REPLACE "(${line_of_bytes})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "alignas(16) const unsigned char kAsset${index}[] = {\n    ${bytes}0x00};\n")
  string(APPEND entries "    {\"${name}\", {kAsset${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(body "std::span<const Asset> embedded_assets() { return {}; }\n")
else()
  set(body "namespace {\n${arrays}\nconst Asset kAssets[] = {\n${entries}};\n}  // namespace\n\nstd::span<const Asset> embedded_assets() { return kAssets; }\n")
endif()

file(WRITE "${OUTPUT}.new" "// Generated from ui/ by app/embed_ui.cmake at build time. Do not edit.\n#include \"assets.h\"\n\nnamespace pictavor {\n\n${body}\n}  // namespace pictavor\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
