# The Windows tests: each test program runs once under Wine with all its cases (every Wine
# process start costs seconds), in one Wine prefix made fresh for the run by the fixture
# below and removed after it. Where this host cannot run 64-bit Windows programs, the
# programs exit with 77 and ctest reports them as skipped (scripts/wine-run.sh says why).

set(VELA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources, built for Windows")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VELA_GTEST_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

set(VELA_WINE_PREFIX ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix)
set(VELA_WINE_RUN ${CMAKE_CURRENT_SOURCE_DIR}/scripts/wine-run.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${VELA_WINE_RUN} --prefix ${VELA_WINE_PREFIX})

add_test(NAME windows.wine_prefix COMMAND bash ${VELA_WINE_RUN} --prefix ${VELA_WINE_PREFIX} --new)
add_test(NAME windows.wine_prefix_end COMMAND bash ${VELA_WINE_RUN} --prefix ${VELA_WINE_PREFIX} --end)
set_tests_properties(windows.wine_prefix PROPERTIES FIXTURES_SETUP wine LABELS windows
  SKIP_RETURN_CODE 77 TIMEOUT 180)
set_tests_properties(windows.wine_prefix_end PROPERTIES FIXTURES_CLEANUP wine LABELS windows TIMEOUT 60)

add_library(vela_test_support STATIC tests/support_lib/TestUtil.cpp tests/support_lib/win32/TestSystem.cpp)
target_include_directories(vela_test_support PUBLIC tests/support_lib)
target_link_libraries(vela_test_support PUBLIC vela_core)
vela_warnings(vela_test_support)

# vela_windows_tests(NAME SOURCES...): one test program and one test that runs all its cases.
function(vela_windows_tests name)
  set(target vela_${name}_tests)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE vela_packlib vela_update vela_core vela_test_support GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    VELA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  vela_warnings(${target})
  add_test(NAME windows.${target} COMMAND ${target} --gtest_color=no)
  set_tests_properties(windows.${target} PROPERTIES LABELS "unit;windows" TIMEOUT 300
    SKIP_RETURN_CODE 77 FIXTURES_REQUIRED wine)
endfunction()

vela_windows_tests(startup tests/unit/startup/TextHashTest.cpp tests/unit/startup/OptionSetTest.cpp
  tests/unit/startup/win32/InstanceBlockTest.cpp tests/unit/startup/win32/OptionResourceTest.cpp)
vela_windows_tests(support tests/unit/support/ApplicationIdTest.cpp tests/unit/support/FoldersTest.cpp
  tests/unit/support/LogTest.cpp
  tests/unit/support/win32/PeHelpersTest.cpp tests/unit/support/win32/PeResourcesTest.cpp
  tests/unit/support/win32/TestResources.rc)
vela_windows_tests(update tests/unit/update/UpdateControlFileTest.cpp)
vela_windows_tests(pack tests/unit/pack/PeResourcesTest.cpp tests/unit/pack/win32/PeTemplateTest.cpp
  tests/unit/support/win32/PeResourcesTest.cpp tests/unit/support/win32/TestResources.rc)
# A program with the shell's entry, started by the entry test.
add_executable(vela_entry_probe WIN32 tests/windows/EntryProbe.cpp)
target_link_libraries(vela_entry_probe PRIVATE vela_core)
vela_windows_gui_entry(vela_entry_probe)
vela_warnings(vela_entry_probe)
vela_windows_tests(entry tests/windows/EntryTest.cpp)
add_dependencies(vela_entry_tests vela_entry_probe)
target_compile_definitions(vela_entry_tests PRIVATE VELA_ENTRY_PROBE="$<TARGET_FILE:vela_entry_probe>")

vela_windows_tests(os tests/unit/os/CodePageTest.cpp tests/unit/os/FilesTest.cpp tests/unit/os/ProcessTest.cpp)
vela_windows_tests(crypto tests/unit/crypto/CryptoTest.cpp)

# WebView2: the stand-in runtime, our own WebView2Loader.dll (tests/webview2-standin/StandIn.h),
# in a folder of its own as the real loader is; its classes derive from bases made from the
# SDK's WebView2.h at build time. The webview2 tests load it as a browser view will.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VELA_STANDIN_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/webview2-standin-generated)
add_custom_command(OUTPUT ${VELA_STANDIN_GENERATED}/StandInBases.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELA_STANDIN_GENERATED}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/webview2-standin/make_bases.py
    ${MSWebView2_INCLUDE_DIR}/WebView2.h ${VELA_STANDIN_GENERATED}/StandInBases.h
    ICoreWebView2Environment ICoreWebView2Controller ICoreWebView2_11 ICoreWebView2Settings
    ICoreWebView2NavigationStartingEventArgs ICoreWebView2NavigationCompletedEventArgs
    ICoreWebView2DOMContentLoadedEventArgs ICoreWebView2NewWindowRequestedEventArgs
    ICoreWebView2ContextMenuRequestedEventArgs ICoreWebView2AcceleratorKeyPressedEventArgs
    ICoreWebView2WebMessageReceivedEventArgs
  DEPENDS ${PROJECT_SOURCE_DIR}/tests/webview2-standin/make_bases.py ${MSWebView2_INCLUDE_DIR}/WebView2.h
  VERBATIM)
add_library(vela_webview2_standin SHARED tests/webview2-standin/StandIn.cpp
  tests/webview2-standin/WebView2Loader.def ${VELA_STANDIN_GENERATED}/StandInBases.h)
set_target_properties(vela_webview2_standin PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/webview2-standin)
target_include_directories(vela_webview2_standin PRIVATE ${VELA_STANDIN_GENERATED})
target_link_libraries(vela_webview2_standin PRIVATE MSWebView2::headers ole32)
target_link_options(vela_webview2_standin PRIVATE -static -static-libgcc -static-libstdc++)
vela_warnings(vela_webview2_standin)
vela_windows_tests(webview2 tests/unit/webview2/win32/RuntimeVersionTest.cpp
  tests/unit/webview2/win32/LoaderResourceTest.cpp
  tests/webview2-standin/StandInTest.cpp $<TARGET_OBJECTS:vela_webview2_loader>)
target_link_libraries(vela_webview2_tests PRIVATE vela_webview2 ole32 oleaut32)
add_dependencies(vela_webview2_tests vela_webview2_standin)
target_compile_definitions(vela_webview2_tests PRIVATE VELA_WV2_STANDIN="$<TARGET_FILE:vela_webview2_standin>"
  VELA_WV2_SDK_LOADER="${MSWebView2_LOADER_DLL}")

# The core's include path reaches no layer above it in this build either (the same probes
# as the Linux build's, compiled by the cross compiler).
set(VELA_WINDOWS_LAYER_PROBES
  "vela_core|support/Folders.h os/Files.h crypto/Crypto.h|update/uWebUpdate.h"
  "vela_core|support/Folders.h os/Files.h crypto/Crypto.h|platform/Platform.h"
  "vela_core|support/Folders.h os/Files.h crypto/Crypto.h|window/uVela_Run_From.h"
  "vela_core|support/Folders.h os/Files.h crypto/Crypto.h|features/FormFeatures.h"
  "vela_core|support/Folders.h os/Files.h crypto/Crypto.h|pages/PageControl.h"
  "vela_core|support/Folders.h os/Files.h crypto/Crypto.h|app/RegistrationSwitches.h"
  "vela_update|update/UpdateVerify.h support/Folders.h|platform/Platform.h"
  "vela_update|update/UpdateVerify.h support/Folders.h|features/UpdateCheck.h")
foreach(row ${VELA_WINDOWS_LAYER_PROBES})
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 library)
  list(GET row 1 own_headers)
  list(GET row 2 layer)
  string(REPLACE " " ";" own_headers "${own_headers}")
  set(probe_text "")
  foreach(header ${own_headers} ${layer})
    string(APPEND probe_text "#include \"${header}\"\n")
  endforeach()
  string(MAKE_C_IDENTIFIER ${layer} probe)
  set(name windows.layering_${library}_cannot_include_${probe})
  set(probe_file ${CMAKE_CURRENT_BINARY_DIR}/layering_${library}_${probe}.cpp)
  file(WRITE ${probe_file} "${probe_text}")
  add_test(NAME ${name}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only
      "-I$<JOIN:$<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>,;-I>" ${probe_file}
    COMMAND_EXPAND_LISTS)
  set_tests_properties(${name} PROPERTIES LABELS "unit;windows" PASS_REGULAR_EXPRESSION "${layer}: No such file")
endforeach()
