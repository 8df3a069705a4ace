// The image-and-language module: the active language (1 Chinese, 2 English) and the
// translated captions of the program's windows and menus.
#pragma once

#include <string>

namespace vela {

enum class CaptionId {
  kMenuShow,       // tray menu: show the window
  kMenuAbout,      // tray menu: about
  kMenuExit,       // tray menu: exit
  kAboutPrefix,    // title-bar menu entry, followed by EX_SoftName
  kNoticeCaption,  // caption of the main window's message boxes
  // The what's-new window (TForm_WhatsNew) and the update's download window.
  kWhatsNewCaption,
  kWhatsNewCurrent,
  kWhatsNewLatest,
  kWhatsNewContent,
  kWhatsNewNote,
  kWhatsNewStart,
  kWhatsNewNoText,  // the text when the update describes nothing
  kDownloadCaption,
  kDownloadBytes,  // "{done} of {total} bytes ({percent} %)"
  kDownloadCancel,
  // Message boxes when an update is refused or fails ({version}, {reason}), and when the new
  // program cannot be started ({program}).
  kUpdateProblemCaption,
  kUpdateRefusedText,
  kUpdateFailedText,
  kUpdateRestartFailed,
  // The about window (TForm_About).
  kAboutCaption,
  kAboutVersion,
  kAboutBuildTime,
  kAboutSoftName,
  kAboutCompany,
  kAboutClose,
};

class TDataModule_Image {
 public:
  static constexpr int kChinese = 1;
  static constexpr int kEnglish = 2;

  // Switches the captions to language 1 or 2; other values keep the current language.
  void SetActiveLanguage(int languageId);
  // The first language is active until another is chosen.
  int ActiveLanguage() const { return activeLanguage_; }

  std::string Caption(CaptionId id) const;

 private:
  int activeLanguage_ = kChinese;
};

}  // namespace vela
