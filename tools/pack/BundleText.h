// The texts of an installable package: package names, ids and versions checked against the
// package formats' rules, the desktop entry, the AppStream metainfo, the Debian control and
// maintainer scripts, the rpmbuild recipe, and the option set of a program whose updates are left
// to the package manager. Pure functions: no files, no tools.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/PackagedRouter.h"
#include "support/Result.h"

namespace vela::pack {

// kMsi: a Windows installer of a packed Windows program (see BundleMsi.h).
enum class PackageFormat { kDeb, kRpm, kMsi };

// The package that carries the port-80 router (its binary goes to kPackagedRouterFolder).
inline constexpr char kRouterPackageName[] = "vela-http-router";
// What the router's package provides, versioned with the registration protocol it speaks; a
// program's package requires at least the version its shell speaks.
inline constexpr char kRouterProtocolPackage[] = "vela-http-router-protocol";

// A name both formats accept: 2 to 100 characters of a-z, 0-9, '+', '-', '.', starting with a
// letter or digit. The error names each problem (capital letters, a space, other characters).
Status CheckPackageName(std::string_view name);

// ';'-separated desktop categories: each a registered one or an "X-" name of one's own.
Status CheckCategories(std::string_view categories);

// A reverse-DNS id: at most 255 characters, two or more dot-separated elements of ASCII
// letters, digits, '_' and '-', none empty or starting with a digit.
Status CheckApplicationId(std::string_view id);

// The version both formats get for `version`, by one rule: it starts with a digit and holds
// letters, digits, '.', '+' and '~'; one '-' followed by a letter starts a pre-release
// ("1.0-beta", "2.0.0-rc.1") and becomes '~', which sorts before the release in dpkg and rpm
// alike ("1.0~beta" < "1.0"). Any other '-' (a Debian revision, "1.2-3") is refused.
Result<std::string> PackageVersion(std::string_view version);

// What the program's package describes.
struct ProgramPackage {
  std::string name;             // package name
  std::string programFileName;  // file name in /usr/lib/<name>/
  std::string id;               // application id: the desktop file, icon and metainfo names
  std::string windowClass;      // the program's own application id (StartupWMClass)
  std::string displayName;      // EX_SoftName, else the title, else the file name
  std::string summary;
  std::string maintainer;  // "Name <address>"
  std::string homepage;    // may be empty
  std::string categories;  // ';'-separated, ending in ';'
  std::string version;
  std::string date;  // YYYY-MM-DD of the release
  // What software centres show; each may be empty.
  std::string license;                    // SPDX expression; empty: LicenseRef-proprietary
  std::string bugTracker;                 // address
  std::string helpUrl;                    // address
  std::string developer;                  // empty: the maintainer's name
  std::vector<std::string> about;         // paragraphs that describe the application (EX_SoftDescript)
  std::vector<std::string> screenshots;   // addresses
  std::vector<std::string> releaseNotes;  // one item a line
  // OARS 1.1 attributes as "id=value"; empty: no content of concern (every attribute none).
  std::vector<std::string> contentRating;
  std::string keywords;     // ';'-separated
  std::string genericName;  // e.g. "Presentation"
  // "locale=text": the name and the summary in other languages (zh_CN, en, ...).
  std::vector<std::string> localizedNames;
  std::vector<std::string> localizedSummaries;
};

// An SPDX license expression: identifiers (LicenseRef-... included, '+' allowed at the end)
// joined by AND, OR and WITH, with parentheses.
Status CheckLicense(std::string_view expression);
// OARS 1.1 content rating attributes "id=value" (value none, mild, moderate or intense).
Status CheckContentRating(const std::vector<std::string>& attributes);
// "locale=text" with a locale such as zh_CN, en or sr@latin.
Status CheckLocalized(std::string_view what, std::string_view item);

// A text that goes into a package's files: UTF-8 without control characters (C0, DEL, C1).
// `what` names the text in the error, which says which character is wrong and where.
Status CheckPackageText(std::string_view what, std::string_view text);

// Text for the rpmbuild recipe: every '%' doubled, so that rpm's macro expansion gives the
// text back as it was and runs nothing.
std::string RpmText(std::string_view text);

// Desktop entry value of type string/localestring: '\\', newline, tab and carriage return
// escaped, a leading space as "\s".
std::string DesktopEntryValue(std::string_view text);

// ';'-separated categories with a ';' at the end, empty items dropped; "" gives "Utility;".
std::string NormalizeCategories(std::string_view categories);

std::string DesktopEntryText(const ProgramPackage& p);
std::string MetainfoText(const ProgramPackage& p);
std::string ManPageText(const ProgramPackage& p);

// The Debian copyright file (the maintainer as the holder of `year`) and a one-entry
// changelog (`rfc2822Date` for its trailer line).
std::string CopyrightText(std::string_view packageName, std::string_view maintainer, std::string_view homepage,
                          std::string_view year, std::string_view license = "");
std::string ChangelogText(std::string_view packageName, std::string_view version, std::string_view maintainer,
                          std::string_view rfc2822Date, const std::vector<std::string>& notes = {});

struct ControlFields {
  std::string package;
  std::string version;
  std::string architecture;
  std::string maintainer;
  uint64_t installedSizeKiB = 0;
  std::string depends;
  std::string recommends;
  std::string provides;
  std::string section;
  std::string homepage;
  std::string summary;
  std::vector<std::string> description;  // lines of the long description
};
std::string DebianControlText(const ControlFields& c);

// The router's service unit as the package installs it: the self-installed binary path in
// ExecStart replaced by the packaged one. An error when the unit names no such path.
Result<std::string> PackagedRouterService(std::string_view serviceUnitText);

// The router package's maintainer scripts for its socket and service units, following the
// conventions of the distribution's systemd helpers: enable and start the socket on
// installation (restart it on upgrade, which ends a running service of the old binary),
// stop both before removal, forget the enablement on purge. Every systemd step is skipped
// where systemd is not running (containers, chroots).
struct MaintainerScripts {
  std::string postinst;
  std::string prerm;
  std::string postrm;
};
MaintainerScripts RouterMaintainerScripts();

// The rpmbuild recipe that packs a prepared tree as it is: no build, no stripping, no debug
// package; rpm adds the requirements on the libraries the ELF files link. The %install step
// copies the tree named by the environment variable kRpmStageVariable, so no path reaches the
// recipe's shell text. Every text is given to rpm through RpmText, and no line of the
// description or changelog starts with '%' (rpm would read it as a new section).
struct RpmRecipe {
  std::string name;
  std::string version;
  std::string summary;
  std::string license = "LicenseRef-Proprietary";
  std::string url;
  std::string packager;                     // "Name <address>": Packager: and the changelog entry
  std::string changelogDate;                // "Fri Dec 18 2026"
  std::vector<std::string> changelogNotes;  // items of the entry; empty: "Packaged for installation."
  std::string requirements;                 // extra Requires:, may be empty
  std::string provides;                     // may be empty
  std::string recommendations;              // may be empty
  std::vector<std::string> description;
  std::vector<std::string> files;      // absolute paths of files and links
  std::vector<std::string> ownedDirs;  // folders that belong to the package alone
  std::string post, preun, postun;     // scriptlet bodies, may be empty
};
std::string RpmRecipeText(const RpmRecipe& recipe);
inline constexpr char kRpmStageVariable[] = "VELA_BUNDLE_STAGE";

// A path rpm's file list takes literally: none of % " * ? [ ] { } \ or a line break.
Status CheckRpmPath(std::string_view path);

// The router's scriptlets for rpm: enable the socket on first installation (also without a
// running systemd) and start it where systemd runs; stop and disable both on removal;
// restart the service on upgrade.
MaintainerScripts RouterRpmScripts();

// The option set's JSON text with every "EX_Create_Update" member set to false. `changed`
// says whether one was true before. An error when the text is not a JSON object.
Result<std::string> OptionsWithUpdatesOff(std::string_view jsonUtf8, bool& changed);

}  // namespace vela::pack
