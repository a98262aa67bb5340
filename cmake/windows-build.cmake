# The Windows build, included by the top-level CMakeLists.txt when the target
# system is Windows (cmake/mingw-w64.cmake). It builds the portable core, the
# Windows platform layer, the portable services that need no window, and
# their tests. The window and its web view have no backend here yet (see
# docs/windows-webview.md).

# Win32 wide-character calls throughout; Windows 10 APIs.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
  WINVER=0x0A00 SODIUM_STATIC ZIP_STATIC)

# Third-party libraries: static Windows builds from scripts/windows-deps.sh.
find_path(KINORA_WIN_JSON_INCLUDE nlohmann/json.hpp REQUIRED)
find_path(KINORA_WIN_SODIUM_INCLUDE sodium.h REQUIRED)
find_library(KINORA_WIN_SODIUM NAMES libsodium.a sodium REQUIRED)
find_library(KINORA_WIN_ZIP NAMES libzip.a zip REQUIRED)
find_library(KINORA_WIN_ZLIB NAMES libz.a z REQUIRED)
find_library(KINORA_WIN_BROTLIENC NAMES brotlienc-static brotlienc REQUIRED)
find_library(KINORA_WIN_BROTLIDEC NAMES brotlidec-static brotlidec REQUIRED)
find_library(KINORA_WIN_BROTLICOMMON NAMES brotlicommon-static brotlicommon REQUIRED)
find_package(GTest REQUIRED CONFIG)
find_package(Threads REQUIRED)

add_library(kinora_win_third_party INTERFACE)
target_include_directories(kinora_win_third_party SYSTEM INTERFACE ${KINORA_WIN_JSON_INCLUDE}
  ${KINORA_WIN_SODIUM_INCLUDE})
target_link_libraries(kinora_win_third_party INTERFACE ${KINORA_WIN_SODIUM} ${KINORA_WIN_ZIP}
  ${KINORA_WIN_ZLIB} ${KINORA_WIN_BROTLIENC} ${KINORA_WIN_BROTLIDEC} ${KINORA_WIN_BROTLICOMMON}
  advapi32 bcrypt Threads::Threads)

add_library(kinora_core STATIC ${KINORA_CORE_SOURCES})
target_include_directories(kinora_core PUBLIC host/src)
target_link_libraries(kinora_core PUBLIC kinora_win_third_party)

set(KINORA_PLATFORM_SOURCES_WINDOWS
  host/src/platform/windows/files_win.cc
  host/src/platform/windows/http_client_win.cc
  host/src/platform/windows/install_win.cc
  host/src/platform/windows/ipc_socket_win.cc
  host/src/platform/windows/main_loop_win.cc
  host/src/platform/windows/os_win.cc
  host/src/platform/windows/protect_win.cc
  host/src/platform/windows/single_instance_win.cc
  host/src/platform/windows/system_win.cc
  host/src/platform/windows/websocket_client_win.cc
  host/src/platform/windows/winhttp_common.cc)
add_library(kinora_platform STATIC ${KINORA_PLATFORM_SOURCES_WINDOWS})
target_link_libraries(kinora_platform PUBLIC kinora_core winhttp crypt32 shell32 ole32 user32
  advapi32)

# The portable services, without the start-up that opens the window.
add_library(kinora_services STATIC
  host/src/commands/cache_files.cc
  host/src/commands/protect.cc
  host/src/commands/update_rich_presence.cc
  host/src/discord/discord_rpc.cc
  host/src/discord/presence_client.cc
  host/src/services/shell_services.cc
  host/src/services/single_instance.cc
  host/src/services/websocket.cc
  host/src/updater/updater_service.cc)
target_link_libraries(kinora_services PUBLIC kinora_core kinora_platform)

add_library(kinora_version OBJECT host/src/version/version.cc)
target_include_directories(kinora_version PRIVATE host/src)
target_compile_definitions(kinora_version PRIVATE KINORA_VERSION="${PROJECT_VERSION}")

enable_testing()
include(GoogleTest)

# The portable unit tests, built from the same sources as on Linux (cases
# with no Windows counterpart stay behind _WIN32 there).
set(KINORA_WINDOWS_PORTABLE_TESTS
  host/tests/bridge_limits_test.cc
  host/tests/bridge_test.cc
  host/tests/cache_store_test.cc
  host/tests/commands_test.cc
  host/tests/deep_link_test.cc
  host/tests/discord_frame_test.cc
  host/tests/json_depth_test.cc
  host/tests/shell_policy_test.cc
  host/tests/startup_test.cc
  host/tests/updater_install_test.cc
  host/tests/updater_manifest_test.cc
  host/tests/updater_minisign_test.cc
  host/tests/updater_semver_test.cc
  host/tests/updater_service_test.cc
  host/tests/websocket_message_test.cc)
# The Windows layer's own tests: system services, pipes, copy-data between
# processes. The local-service ones reach Node on Linux over loopback.
set(KINORA_WINDOWS_PLATFORM_TESTS
  host/tests/windows/discord_pipe_win_test.cc
  host/tests/windows/single_instance_win_test.cc
  host/tests/windows/system_win_test.cc
  host/tests/windows/update_hand_over_win_test.cc)
# Shared by the Windows test programs.
set(KINORA_WINDOWS_TEST_SUPPORT host/tests/windows/win_test_support.cc)
set(KINORA_WINDOWS_SERVICE_TESTS
  host/tests/windows/winhttp_win_test.cc)

foreach(kind portable platform service)
  string(TOUPPER "${kind}" KIND)
  add_executable(kinora_win_${kind}_tests ${KINORA_WINDOWS_${KIND}_TESTS} ${KINORA_WINDOWS_TEST_SUPPORT}
    $<TARGET_OBJECTS:kinora_version>)
  target_link_libraries(kinora_win_${kind}_tests PRIVATE kinora_services ws2_32 GTest::gtest_main
    GTest::gmock)
  target_compile_definitions(kinora_win_${kind}_tests PRIVATE
    KINORA_BINARY_DIR="${CMAKE_BINARY_DIR}" KINORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_include_directories(kinora_win_${kind}_tests PRIVATE host/tests)
endforeach()

# The installer the hand-over tests start: it reports how it was started.
add_executable(kinora_win_fake_installer host/tests/windows/fake_installer_win.cc)
target_link_options(kinora_win_fake_installer PRIVATE -municode)
add_dependencies(kinora_win_platform_tests kinora_win_fake_installer)

# Discovery runs at test time, under the emulator, not while building.
gtest_discover_tests(kinora_win_portable_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS "windows;unit" TIMEOUT 60)
gtest_discover_tests(kinora_win_platform_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS "windows;platform" TIMEOUT 60)

# The local service (Node, on the Linux side) runs once around the tests
# that need it; its start-up line is left in a file they read.
set(KINORA_WIN_SERVICE_ENV "${CMAKE_BINARY_DIR}/local-service/env.json")
add_test(NAME windows_local_service_start
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/local-service-fixture.sh start
    ${CMAKE_BINARY_DIR}/local-service)
add_test(NAME windows_local_service_stop
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/local-service-fixture.sh stop
    ${CMAKE_BINARY_DIR}/local-service)
set_tests_properties(windows_local_service_start PROPERTIES FIXTURES_SETUP local_service
  LABELS "windows;service" TIMEOUT 120)
set_tests_properties(windows_local_service_stop PROPERTIES FIXTURES_CLEANUP local_service
  LABELS "windows;service")
# One ctest entry for the whole program: fixtures order plain tests, not
# those found by discovery at test time.
add_test(NAME windows_service_tests COMMAND kinora_win_service_tests)
set_tests_properties(windows_service_tests PROPERTIES LABELS "windows;service" TIMEOUT 300
  FIXTURES_REQUIRED local_service ENVIRONMENT "KINORA_LOCAL_SERVICE_ENV=${KINORA_WIN_SERVICE_ENV}")
