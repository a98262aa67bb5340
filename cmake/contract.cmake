# Turns contract/operations.json into the host's tables of operations and
# start files, at configure time: both platforms' builds get the same file,
# and editing the JSON reconfigures.

set(KINORA_CONTRACT_JSON "${CMAKE_SOURCE_DIR}/contract/operations.json")
set(KINORA_CONTRACT_TABLE "${CMAKE_BINARY_DIR}/generated/contract/operations_table.cc")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KINORA_CONTRACT_JSON}")

file(READ "${KINORA_CONTRACT_JSON}" _contract)

function(_kinora_contract_fail message)
  message(FATAL_ERROR "contract/operations.json: ${message}")
endfunction()

# A name goes into a C++ string literal as is: refuse what would need escaping.
function(_kinora_contract_check_text what text)
  if(text STREQUAL "" OR text MATCHES "[\"\\\\]" OR NOT text MATCHES "^[ -~]+$")
    _kinora_contract_fail("${what} \"${text}\" is empty or not plain printable ASCII")
  endif()
endfunction()

set(_operations "")
set(_seen "")
string(JSON _count ERROR_VARIABLE _error LENGTH "${_contract}" operations)
if(_error)
  _kinora_contract_fail("${_error}")
endif()
math(EXPR _last "${_count} - 1")
foreach(i RANGE ${_last})
  string(JSON _name GET "${_contract}" operations ${i} name)
  string(JSON _access GET "${_contract}" operations ${i} access)
  string(JSON _query ERROR_VARIABLE _no_query GET "${_contract}" operations ${i} windowQuery)
  string(JSON _asks ERROR_VARIABLE _no_asks GET "${_contract}" operations ${i} pageAsksAnyway)
  _kinora_contract_check_text("operation" "${_name}")
  if(_name IN_LIST _seen)
    _kinora_contract_fail("operation ${_name} is listed twice")
  endif()
  list(APPEND _seen "${_name}")
  if(NOT _access MATCHES "^(page|refused)$")
    _kinora_contract_fail("operation ${_name} has access \"${_access}\", not page or refused")
  endif()
  if(_no_query)
    set(_query OFF)
  endif()
  if(_query AND NOT _name MATCHES "^plugin:window\\|")
    _kinora_contract_fail("window query ${_name} is not a window operation")
  endif()
  if(_no_asks)
    set(_asks OFF)
  endif()
  if(_asks AND NOT _access STREQUAL "refused")
    _kinora_contract_fail("${_name}: pageAsksAnyway is only for refused operations")
  endif()
  if(_query)
    set(_query true)
  else()
    set(_query false)
  endif()
  string(APPEND _operations "    {\"${_name}\", Access::${_access}, ${_query}},\n")
endforeach()

set(_start_files "")
string(JSON _count LENGTH "${_contract}" startFiles)
math(EXPR _last "${_count} - 1")
foreach(i RANGE ${_last})
  string(JSON _file GET "${_contract}" startFiles ${i})
  _kinora_contract_check_text("start file" "${_file}")
  if(_file MATCHES "/")
    _kinora_contract_fail("start file ${_file} is not a plain file name")
  endif()
  string(APPEND _start_files "    \"${_file}\",\n")
endforeach()

# Written only when changed, so an unchanged table rebuilds nothing.
file(WRITE "${KINORA_CONTRACT_TABLE}.new"
"// Generated from contract/operations.json by cmake/contract.cmake.
#include \"core/config/operations.h\"

namespace kinora::contract {

namespace {
constexpr Operation kOperations[] = {
${_operations}};
constexpr std::string_view kStartFiles[] = {
${_start_files}};
}  // namespace

std::span<const Operation> operations() { return kOperations; }
std::span<const std::string_view> start_files() { return kStartFiles; }

}  // namespace kinora::contract
")
file(COPY_FILE "${KINORA_CONTRACT_TABLE}.new" "${KINORA_CONTRACT_TABLE}" ONLY_IF_DIFFERENT)
list(APPEND KINORA_CORE_SOURCES "${KINORA_CONTRACT_TABLE}")
