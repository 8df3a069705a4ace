# The 64-bit Windows build (the windows preset, cmake/toolchains/x86_64-w64-mingw32.cmake):
# the core files and their tests that build for Windows so far, run under Wine by ctest.
# The Linux build does not read this file.

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
# RapidJSON is headers only: the host's copy serves, through an include root that holds it
# alone (the host's /usr/include must not reach the cross compiler).
find_path(VELA_HOST_RAPIDJSON_DIR rapidjson/reader.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(VELA_RAPIDJSON_INCLUDE_DIR ${CMAKE_CURRENT_BINARY_DIR}/rapidjson-include)
file(MAKE_DIRECTORY ${VELA_RAPIDJSON_INCLUDE_DIR})
file(CREATE_LINK ${VELA_HOST_RAPIDJSON_DIR}/rapidjson ${VELA_RAPIDJSON_INCLUDE_DIR}/rapidjson SYMBOLIC)

enable_language(RC)

# The core files that build for Windows. The others still reach POSIX or Linux-only
# libraries directly; each moves here once it goes through the operating-system layer.
set(VELA_WINDOWS_CORE_SOURCES
  src/support/ApplicationId.cpp src/support/Base64.cpp src/support/CodePage.cpp src/support/ErrnoText.cpp
  src/support/Folders.cpp src/support/Helpers.cpp src/support/Log.cpp src/support/Utf8Text.cpp
  src/support/LogFormat.cpp src/support/MarkupEscape.cpp src/support/PeResourceDirectory.cpp src/support/Resources.cpp
  src/support/TextHash.cpp
  src/startup/InstanceBlock.cpp src/startup/JsonObject.cpp src/startup/OptionBlob.cpp src/startup/ProgramNameRule.cpp
  src/startup/uOptions_Param.cpp
  src/content/ByteRange.cpp src/content/RequestRouting.cpp src/content/WebResponse.cpp
  src/router/RequestLine.cpp src/router/RouterProtocol.cpp)
file(GLOB VELA_WINDOWS_OS_SOURCES CONFIGURE_DEPENDS src/os/*.cpp src/os/win32/*.cpp src/crypto/win32/*.cpp)
add_library(vela_core STATIC ${VELA_WINDOWS_CORE_SOURCES} ${VELA_WINDOWS_OS_SOURCES})
set(VELA_CORE_INCLUDE_DIR ${CMAKE_CURRENT_BINARY_DIR}/core-include)
# Made anew at each configure: a link left from an earlier layout must not widen the root.
file(REMOVE_RECURSE ${VELA_CORE_INCLUDE_DIR})
file(MAKE_DIRECTORY ${VELA_CORE_INCLUDE_DIR})
foreach(area support startup content router os crypto)
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/src/${area} ${VELA_CORE_INCLUDE_DIR}/${area} SYMBOLIC)
endforeach()
target_include_directories(vela_core PUBLIC ${VELA_CORE_INCLUDE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/generated
  ${VELA_RAPIDJSON_INCLUDE_DIR})
# Ed25519 through libgcrypt, linked into the program (CNG has no Ed25519); the rest of the
# cryptography is Windows' own bcrypt.dll.
find_library(VELA_GCRYPT_LIBRARY NAMES libgcrypt.a REQUIRED)
find_library(VELA_GPG_ERROR_LIBRARY NAMES libgpg-error.a REQUIRED)
target_link_libraries(vela_core PUBLIC ZLIB::ZLIB Threads::Threads ${VELA_GCRYPT_LIBRARY} ${VELA_GPG_ERROR_LIBRARY}
  bcrypt ws2_32 version)
vela_warnings(vela_core)

# The update component's files that build for Windows, with an include root of their own
# as on Linux.
add_library(vela_update STATIC src/update/UpdateControlFile.cpp src/update/UpdateVerify.cpp)
set(VELA_UPDATE_INCLUDE_DIR ${CMAKE_CURRENT_BINARY_DIR}/update-include)
file(MAKE_DIRECTORY ${VELA_UPDATE_INCLUDE_DIR})
file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/src/update ${VELA_UPDATE_INCLUDE_DIR}/update SYMBOLIC)
target_include_directories(vela_update PUBLIC ${VELA_UPDATE_INCLUDE_DIR})
target_link_libraries(vela_update PUBLIC vela_core)
vela_warnings(vela_update)

# The parts of the packer library that build for Windows (the tests make fixtures with them).
add_library(vela_packlib STATIC tools/pack/OptionEncoder.cpp tools/pack/PeResources.cpp)
target_include_directories(vela_packlib PUBLIC tools)
target_link_libraries(vela_packlib PUBLIC vela_core vela_update)
vela_warnings(vela_packlib)

# WebView2: the SDK restored from NuGet (cmake/FindMSWebView2.cmake), its headers only; its x64
# loader becomes the program's raw-data resource WEBVIEW2LOADER64 (webview2/LoaderResource.h),
# an object the Windows shell links; and the browser view's shared code.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/cmake)
find_package(MSWebView2 REQUIRED)
set(VELA_WEBVIEW2_LOADER_RC ${CMAKE_CURRENT_BINARY_DIR}/webview2/LoaderResource.rc)
configure_file(cmake/webview2/LoaderResource.rc.in ${VELA_WEBVIEW2_LOADER_RC} @ONLY)
add_library(vela_webview2_loader OBJECT ${VELA_WEBVIEW2_LOADER_RC})
set_source_files_properties(${VELA_WEBVIEW2_LOADER_RC} PROPERTIES OBJECT_DEPENDS ${MSWebView2_LOADER_DLL})
add_library(vela_webview2 STATIC src/webview2/RuntimeVersion.cpp)
set(VELA_WEBVIEW2_INCLUDE_DIR ${CMAKE_CURRENT_BINARY_DIR}/webview2-include)
file(MAKE_DIRECTORY ${VELA_WEBVIEW2_INCLUDE_DIR})
file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/src/webview2 ${VELA_WEBVIEW2_INCLUDE_DIR}/webview2 SYMBOLIC)
target_include_directories(vela_webview2 PUBLIC ${VELA_WEBVIEW2_INCLUDE_DIR})
target_link_libraries(vela_webview2 PUBLIC MSWebView2::headers)
vela_warnings(vela_webview2)

# The graphical shell's entry: wWinMain with the command line in UTF-16 (-municode), no
# console window (-mwindows).
function(vela_windows_gui_entry target)
  target_link_options(${target} PRIVATE -municode -mwindows)
endfunction()

if(VELA_BUILD_TESTS)
  enable_testing()
  include(cmake/WindowsTests.cmake)
endif()

# ---- The window classes and the Win32 desktop -------------------------------------------
# Window classes, page windows, the features and the toolkit-free part of the platform layer,
# as in the Linux build (src/window/CMakeLists.txt), and the Win32 platform pieces. The files
# that are a Linux mapping (X key symbols for the X11 grab and the portal trigger, the XDG
# autostart entry, the descriptor-locked page folder, the local time offset from tm_gmtoff)
# are left out; their Windows counterparts sit in the win32/ folders beside them.
file(GLOB VELA_WINDOWS_WINDOW_SOURCES CONFIGURE_DEPENDS
  src/window/*.cpp src/features/*.cpp src/pages/*.cpp src/platform/*.cpp src/platform/win32/*.cpp
  src/features/win32/*.cpp src/pages/win32/*.cpp)
set(VELA_WINDOWS_LINUX_ONLY_WINDOW_SOURCES src/platform/VirtualKeys.cpp src/platform/ShortcutTrigger.cpp
  src/features/Autostart.cpp src/features/LocalTimeOffset.cpp src/pages/PageBrowserFolder.cpp)
foreach(linux_only ${VELA_WINDOWS_LINUX_ONLY_WINDOW_SOURCES})
  list(REMOVE_ITEM VELA_WINDOWS_WINDOW_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${linux_only})
endforeach()
add_library(vela_window STATIC ${VELA_WINDOWS_WINDOW_SOURCES})
target_include_directories(vela_window PUBLIC src)
target_link_libraries(vela_window PUBLIC vela_core vela_update)
vela_warnings(vela_window)
target_link_libraries(vela_window PUBLIC user32 gdi32 shell32 shcore advapi32 comctl32)

# What the program entry alone uses (its command-line switches).
add_library(vela_app STATIC src/app/RegistrationSwitches.cpp)
target_link_libraries(vela_app PUBLIC vela_window)
vela_warnings(vela_app)

if(VELA_BUILD_TESTS)
  # The logic tests of the window classes against the fake platform, and the tests of the
  # Win32 pieces, in one Wine process. Left out: the Linux mappings (X key symbols and the
  # portal trigger, the XDG autostart entry, the descriptor-locked page folder), the GTK
  # backend's, and the tests of core parts this build has not got yet (the single-instance
  # block, the packaged router, the update download, the program entry).
  set(VELA_WINDOWS_WINDOW_TESTS AcceleratorKeysTest ClosePathsTest ContextMenuTest DownloadsTest MainFormTest
    MenuModelTest PageTabsTest PlacementTest PlatformBookkeepingTest ScriptObjectTest SideWindowsTest)
  list(TRANSFORM VELA_WINDOWS_WINDOW_TESTS PREPEND tests/window/)
  list(TRANSFORM VELA_WINDOWS_WINDOW_TESTS APPEND .cpp)
  file(GLOB VELA_WINDOWS_WIN32_WINDOW_TESTS CONFIGURE_DEPENDS tests/window/win32/*.cpp)
  vela_windows_tests(window ${VELA_WINDOWS_WINDOW_TESTS} ${VELA_WINDOWS_WIN32_WINDOW_TESTS})
  target_link_libraries(vela_window_tests PRIVATE vela_app vela_window)
  target_include_directories(vela_window_tests PRIVATE tests/window)

  # The program of the Win32 desktop's end-to-end test (tests/e2e/windows_desktop.sh).
  add_executable(vela_desktop_demo tests/e2e/windows/DesktopDemo.cpp)
  target_link_libraries(vela_desktop_demo PRIVATE vela_window)
  vela_windows_gui_entry(vela_desktop_demo)
  vela_warnings(vela_desktop_demo)
  add_test(NAME windows.e2e_desktop COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/windows/desktop.sh
    ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(windows.e2e_desktop PROPERTIES LABELS "windows;e2e" TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
