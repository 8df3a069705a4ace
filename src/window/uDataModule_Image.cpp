#include "window/uDataModule_Image.h"

namespace vela {

namespace {

struct CaptionRow {
  CaptionId id;
  const char* chinese;
  const char* english;
};

constexpr CaptionRow kCaptions[] = {
    {CaptionId::kMenuShow, "显示主界面  ", "Display Main Form"},
    {CaptionId::kMenuAbout, "关于", "About"},
    {CaptionId::kMenuExit, "退出", "Exit"},
    {CaptionId::kAboutPrefix, "关于 ", "About "},
    {CaptionId::kNoticeCaption, "提示", "Information"},
    {CaptionId::kWhatsNewCaption, "Corvid_Studio 发现新版本", "Corvid_Studio New Version Detected"},
    {CaptionId::kWhatsNewCurrent, "当前版本：", "Current Version: "},
    {CaptionId::kWhatsNewLatest, "最新版本：", "Latest Version: "},
    {CaptionId::kWhatsNewContent, "更新内容：", "Update Content: "},
    {CaptionId::kWhatsNewNote, "更新完成后程序会自动重新启动！",
     "The program will automatically restart after the update is completed!"},
    {CaptionId::kWhatsNewStart, "开始更新", "Start Update"},
    {CaptionId::kWhatsNewNoText, "（此版本没有提供更新说明）",
     "(This version comes without a description of its changes.)"},
    {CaptionId::kDownloadCaption, "正在下载新版本", "Downloading the New Version"},
    {CaptionId::kDownloadBytes, "已下载 {done} / {total} 字节（{percent}%）", "{done} of {total} bytes ({percent} %)"},
    {CaptionId::kAboutCaption, "关于", "About"},
    {CaptionId::kAboutVersion, "软件版本: ", "Version: "},
    {CaptionId::kAboutBuildTime, "生成时间: ", "Build Time: "},
    {CaptionId::kAboutSoftName, "软件名称: ", "Product: "},
    {CaptionId::kAboutCompany, "公司名称: ", "Company: "},
    {CaptionId::kAboutClose, "关 闭", "Close"},
};

}  // namespace

void TDataModule_Image::SetActiveLanguage(int languageId) {
  if (languageId == kChinese || languageId == kEnglish) activeLanguage_ = languageId;
}

std::string TDataModule_Image::Caption(CaptionId id) const {
  for (const CaptionRow& row : kCaptions) {
    if (row.id == id) return activeLanguage_ == kEnglish ? row.english : row.chinese;
  }
  return {};
}

}  // namespace vela
