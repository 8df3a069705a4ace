// The SDK's x64 WebView2 loader travels as a resource of the program (this test program links
// the same resource object as the shell) and is extracted under the name the browser view
// loads; the extracted copy is the SDK's file and loads as the loader.
#include <gtest/gtest.h>
#include <windows.h>

#include "TestUtil.h"
#include "os/win32/Wide.h"
#include "support/Helpers.h"
#include "webview2/LoaderResource.h"

namespace vela::webview2 {
namespace {

TEST(LoaderResource, ExtractsTheSdkLoaderThatLoadsWithItsExports) {
  test::TempDir folder;
  const std::string extracted = folder / std::string(kLoaderFileName);
  Status written = ExtractResourceToFile(std::string(kLoaderResourceName), extracted, false);
  ASSERT_TRUE(written) << written.error();

  std::vector<uint8_t> sdk = test::ReadFileBytes(VELA_WV2_SDK_LOADER);
  ASSERT_GT(sdk.size(), 1024u);
  EXPECT_EQ(test::ReadFileBytes(extracted), sdk) << "the extracted loader differs from " << VELA_WV2_SDK_LOADER;

  HMODULE loader = LoadLibraryW(os::win32::Widen(extracted).c_str());
  ASSERT_NE(loader, nullptr) << "LoadLibrary failed: " << GetLastError();
  EXPECT_NE(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions"), nullptr);
  EXPECT_NE(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString"), nullptr);
  FreeLibrary(loader);
}

}  // namespace
}  // namespace vela::webview2
