# Finds the WebView2 SDK in the NuGet layout: <root>/build/native/include/WebView2.h and
# <root>/build/native/x64/WebView2Loader.dll. The root is MSWebView2_ROOT, or the package that
# scripts/restore-webview2.sh restores into this build folder (restored here at configure time
# when it is missing and the .NET SDK is on the machine).
#   MSWebView2_FOUND, MSWebView2_INCLUDE_DIRS, MSWebView2_LOADER_DLL, target MSWebView2::headers
set(_vela_webview2_version 1.0.2903.40)
if(NOT MSWebView2_ROOT)
  set(_vela_webview2_default
      "${CMAKE_BINARY_DIR}/webview2/microsoft.web.webview2/${_vela_webview2_version}")
  if(NOT EXISTS "${_vela_webview2_default}/build/native/include/WebView2.h")
    
    execute_process(
      COMMAND env VELA_WEBVIEW2_VERSION=${_vela_webview2_version}
              "${PROJECT_SOURCE_DIR}/scripts/restore-webview2.sh" "${CMAKE_BINARY_DIR}"
      RESULT_VARIABLE _vela_restore_result OUTPUT_QUIET)
  endif()
  set(MSWebView2_ROOT "${_vela_webview2_default}")
endif()

find_path(MSWebView2_INCLUDE_DIR WebView2.h
  PATHS "${MSWebView2_ROOT}/build/native/include" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_file(MSWebView2_LOADER_DLL WebView2Loader.dll
  PATHS "${MSWebView2_ROOT}/build/native/x64" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MSWebView2 REQUIRED_VARS MSWebView2_INCLUDE_DIR MSWebView2_LOADER_DLL)

if(MSWebView2_FOUND AND NOT TARGET MSWebView2::headers)
  set(MSWebView2_INCLUDE_DIRS "${MSWebView2_INCLUDE_DIR}")
  add_library(MSWebView2::headers INTERFACE IMPORTED)
  # The SDK's headers are not ours: included as system headers, so their warnings are not ours
  # either; MinGW's missing EventToken.h comes from cmake/mingw.
  target_include_directories(MSWebView2::headers SYSTEM INTERFACE
    "${MSWebView2_INCLUDE_DIR}" "${CMAKE_CURRENT_LIST_DIR}/mingw")
endif()
