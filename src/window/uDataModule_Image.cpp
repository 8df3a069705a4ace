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
