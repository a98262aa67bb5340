# Embeds host/src/core/bridge/scripts/*.js as C++ raw string literals, at
# configure time like the contract; editing a script reconfigures.

set(KINORA_SCRIPTS_DIR "${CMAKE_SOURCE_DIR}/host/src/core/bridge/scripts")
set(KINORA_SCRIPT_TEXT "${CMAKE_BINARY_DIR}/generated/page_scripts/script_text.cc")
# function name in core/bridge/script_text.h -> file
set(KINORA_SCRIPTS relay=relay.js window_open=window-open.js startup_probe=startup-probe.js)
set(_delimiter "kinora_js")

set(_functions "")
foreach(entry IN LISTS KINORA_SCRIPTS)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 _function)
  list(GET entry 1 _file)
  set(_path "${KINORA_SCRIPTS_DIR}/${_file}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_path}")
  file(READ "${_path}" _text)
  # The one sequence a raw string literal cannot hold.
  string(FIND "${_text}" ")${_delimiter}\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${_path} holds )${_delimiter}\", which would end its literal early")
  endif()
  string(APPEND _functions "std::string_view ${_function}() {\n"
    "  return R\"${_delimiter}(${_text})${_delimiter}\";\n}\n\n")
endforeach()

# Written only when changed, so an unchanged script rebuilds nothing.
file(WRITE "${KINORA_SCRIPT_TEXT}.new"
"// Generated from host/src/core/bridge/scripts/ by cmake/page_scripts.cmake.
#include \"core/bridge/script_text.h\"

namespace kinora::script_text {

${_functions}}  // namespace kinora::script_text
")
file(COPY_FILE "${KINORA_SCRIPT_TEXT}.new" "${KINORA_SCRIPT_TEXT}" ONLY_IF_DIFFERENT)
list(APPEND KINORA_CORE_SOURCES "${KINORA_SCRIPT_TEXT}")
