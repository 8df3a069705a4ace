// The program's autostart entry: an XDG autostart file
// $XDG_CONFIG_HOME/autostart/<value name>.desktop that starts the program at log-in, kept in
// line with EX_Autostartonboot. Only its presence counts: an entry naming another path (the
// program was moved) is left as it is.
#pragma once

#include <string>

#include "features/FormFeatures.h"

namespace vela {

// The entry's name: the program's file name with every ".exe" removed (case-sensitive, so
// ".EXE" stays).
std::string AutostartValueName(const std::string& programFileName);

// `arg` as one argument of a desktop entry's Exec key: quoted, with '"', '`', '$' and '\'
// escaped inside the quotes, '%' doubled, and the result escaped as a string value (so one
// backslash in the path becomes four).
std::string DesktopExecArgument(const std::string& arg);

// The text of the autostart entry that starts `programPath`.
std::string AutostartDesktopEntry(const std::string& valueName, const std::string& programPath);

class Autostart : public IAutostartFeature {
 public:
  explicit Autostart(const FeatureContext& context) : ctx_(context) {}
  void Sync() override;

  bool IsAutostartSet() const;
  // Writes (enable) or deletes (disable) the entry; true on success. A failure shows
  // "操作失败：<cause>\r提示：所有用户自启动需要管理员权限".
  bool SetAutostart(bool enable);
  std::string EntryPath() const;

 private:
  FeatureContext ctx_;
};

}  // namespace vela
