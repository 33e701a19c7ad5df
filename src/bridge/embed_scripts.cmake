# cmake -DDIR=<folder> -DNAMES=<a,b,...> -DOUT=<file.cpp> -P embed_scripts.cmake
# Writes the scripts as byte arrays, in the order given, behind bridge_scripts().
string(REPLACE "," ";" _names "${NAMES}")
set(_arrays "")
set(_table "")
set(_i 0)
foreach(_name IN LISTS _names)
  file(READ "${DIR}/${_name}" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _arrays "const unsigned char k${_i}[] = {${_bytes}};\n")
  string(APPEND _table "    {\"${_name}\", {reinterpret_cast<const char*>(k${_i}), sizeof k${_i}}},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
file(WRITE "${OUT}.new" "// Generated from src/bridge/scripts by embed_scripts.cmake; do not edit.
#include \"bridge/bridge_scripts.h\"

namespace pliantora::bridge {
namespace {

${_arrays}
const BridgeScript kScripts[] = {
${_table}};

}  // namespace

std::span<const BridgeScript> bridge_scripts() { return kScripts; }

}  // namespace pliantora::bridge
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
