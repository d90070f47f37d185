// What every class of the UI library shares: CString <-> QString, the result codes and box
// styles of the platform's dialogs, the user's language, texts and menus by id from a module's
// catalogue folder, and the one prompter through which every message box and beep goes.
//
// Catalogues: a module keeps its texts in <folder>/1033.txt and <folder>/2052.txt (the format of
// platform/messages). A text is the user's language's entry unless that is empty, else the
// English one. A menu entry holds a one-line description (ui/core/TextLookup.h).
// Everything here runs on the GUI thread.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/messages/MessageCatalog.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "ui/core/TextLookup.h"

class QAction;
class QMenu;
class QWidget;

// Dialog results.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int ID_WIZFINISH = 12325;

// Message-box styles: buttons in the low nibble, the icon in the next one.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
// The second button (Cancel, or No) is the default: Enter does not confirm.
inline constexpr UINT MB_DEFBUTTON2 = 0x100;

inline QString ToQString(const CString& s) {
    return QString(reinterpret_cast<const QChar*>(s.GetString()), s.GetLength());
}
inline CString FromQString(const QString& s) {
    return CString(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()),
                                       static_cast<std::size_t>(s.size())));
}

namespace zintab {

// The text with %1 .. %9 replaced by the inserts in one pass (an insert that holds "%2" stays as
// it is).
QString FillInserts(const QString& text, const QStringList& inserts);

// The user's language for every text and menu: 2052 or 1033.
WORD GetUiLanguage();
void SetUiLanguage(WORD lang);
// Sets the language from "--lang" when given, else from the locale (LC_ALL, LC_MESSAGES, LANG).
WORD InitUiLanguage(int argc, const char* const* argv);
// Loads Qt's own translation of its buttons and menus for the user's language (none for English)
// once an application exists; SetUiLanguage calls it. FALSE when there is no application or no
// translation file for the language.
bool InstallQtTranslations();
// "OK" and "Cancel" in the user's language, for the buttons a dialog makes itself.
inline constexpr UINT kOkTextId = 110;
inline constexpr UINT kCancelTextId = 111;
QString OkText();
QString CancelText();

// The texts and menus of one module, by id.
class CModuleResources {
public:
    explicit CModuleResources(std::filesystem::path folder);

    // A module's catalogue folder by name: <root>/<name>, where the root is $TESSARON_UI_MESSAGES
    // when set, else the "messages" folder beside the UI library's own file.
    static std::filesystem::path FolderOf(const char* moduleName);

    const std::filesystem::path& Folder() const { return m_catalog.Folder(); }
    // The text of an id in the user's language (lang 0) or the one given.
    CString LoadString(UINT id, WORD lang = 0) const;
    // The menu of an id; nullopt when the module has no such menu or its text is malformed.
    std::optional<std::vector<MenuItemDesc>> LoadMenuDesc(UINT id, WORD lang = 0) const;
    // The popups of the menu as QMenus owned by `parent` (empty when there is none).
    std::vector<QMenu*> LoadMenu(UINT id, QWidget* parent, WORD lang = 0) const;

private:
    tessaron::MessageCatalog m_catalog;
};

// The UI library's own texts.
const CModuleResources& ZintabResources();
// The module whose texts and menus the classes load by id when they are given none (the
// library's own until a host names its module), like the platform's current resource handle.
const CModuleResources& GetResourceModule();
void SetResourceModule(const CModuleResources* module);

// Builds QMenu items from a description; a command's QAction carries its id as data (UINT).
void FillMenu(QMenu* menu, const std::vector<MenuItemDesc>& items);
// The command id that FillMenu gave an action; 0 for none.
UINT ActionCommandId(const QAction* action);

// Shows message boxes and beeps. The library owns one; tests put their own in its place.
class CPrompter {
public:
    virtual ~CPrompter() = default;
    // Returns IDOK, IDCANCEL, IDYES or IDNO, as the box's buttons allow.
    virtual int MessageBox(QWidget* parent, const CString& text, const CString& caption,
                           UINT type) = 0;
    virtual void Beep() = 0;
};
// The prompter in use (a QMessageBox one until another is set); SetPrompter(nullptr) restores it.
CPrompter& GetPrompter();
void SetPrompter(std::shared_ptr<CPrompter> prompter);

// Makes CBPException::ReportError show a warning box through the prompter.
void InstallErrorReporter();

}  // namespace zintab

// A message box through the prompter, captioned with the application's name when none is given.
int AfxMessageBox(const CString& text, UINT type = MB_OK, QWidget* parent = nullptr);
void MessageBeep(int type);
// The text of an id in the user's language, from the given module or the current one.
CString LoadLocalizedString(UINT id, const zintab::CModuleResources* module = nullptr);
