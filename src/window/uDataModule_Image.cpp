/*
 * Keeps the captions in one constant table with a Chinese and an English column. SetActiveLanguage
 * chooses the column, and Caption searches the table for the id at each call, so a change of
 * language affects later calls only; texts already handed out stay as they are.
 */
#include "window/uDataModule_Image.h"

namespace vela {

namespace {

struct CaptionRow {
  CaptionId id;
  const char* chinese;
  const char* english;
};

// A new CaptionId needs a row here. The words in braces are returned unfilled, so both languages
// must spell them alike, though their order may differ: the caller has to find "{done}" in either
// text. Blanks at the end count too: "About " is joined directly with the product's name.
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
    {CaptionId::kDownloadCancel, "取消更新", "Cancel Update"},
    {CaptionId::kUpdateProblemCaption, "更新未完成", "Update Not Installed"},
    {CaptionId::kUpdateRefusedText,
     "发现了新版本 "
     "{version}"
     "，但它没有通过本程序的安全检查，不会被安装。\n程序保持不变，继续运行；下次启动时会再次检查更新。\n"
     "\n原因：{reason}",
     "Version {version} was found, but it did not pass this program's checks and will not be installed.\nThe "
     "program is unchanged and keeps running; updates are checked again at the next start.\n\nReason: {reason}"},
    {CaptionId::kUpdateFailedText,
     "更新到版本 {version} 失败。\n程序保持不变，继续运行；在发布更新的版本之前，不会再提示此版本。\n\n原因：{reason}",
     "The update to version {version} failed.\nThe program is unchanged and keeps running; this version is not "
     "offered again until a newer one is published.\n\nReason: {reason}"},
    {CaptionId::kUpdateRestartFailed, "新版本已经安装，但无法启动：\n{program}\n\n请手动启动程序。",
     "The new version is installed, but it could not be started:\n{program}\n\nPlease start the program "
     "yourself."},
    {CaptionId::kAboutCaption, "关于", "About"},
    {CaptionId::kAboutVersion, "软件版本: ", "Version: "},
    {CaptionId::kAboutBuildTime, "生成时间: ", "Build Time: "},
    {CaptionId::kAboutSoftName, "软件名称: ", "Product: "},
    {CaptionId::kAboutCompany, "公司名称: ", "Company: "},
    {CaptionId::kAboutClose, "关 闭", "Close"},
};

}  // namespace

// An id of 0, which other parts of the program treat as Chinese, changes nothing here: a new
// object stays Chinese, but one already switched to 2 stays English.
void TDataModule_Image::SetActiveLanguage(int languageId) {
  if (languageId == kChinese || languageId == kEnglish) activeLanguage_ = languageId;
}

std::string TDataModule_Image::Caption(CaptionId id) const {
  for (const CaptionRow& row : kCaptions) {
    if (row.id == id) return activeLanguage_ == kEnglish ? row.english : row.chinese;
  }
  // Reached only for an id without a row; the caller gets an empty text, not an error.
  return {};
}

}  // namespace vela
