/*
 * Supplies the UI library's language, catalogue texts, menus and message boxes from state shared
 * by the whole process: the language, Qt's translator, the prompter and the current resource
 * module. Text and menu lookups read the language at the moment of the call, so a change affects
 * later lookups and leaves menus already built as they are. Menu text goes through a parsed
 * description before it becomes QMenus, whose actions carry the command ids. Message boxes and
 * beeps meet in one replaceable prompter. InitUiLanguage may run before the application exists,
 * but Qt's own translation then needs another InstallQtTranslations call afterwards.
 */
#include "ui/Zintab.h"

#include <QAction>
#include <QApplication>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QTranslator>
#include <cstdlib>

#include "foundation/records/BPException.h"
#include "platform/system/SystemInfo.h"

namespace zintab {

namespace {

// SetUiLanguage is the one writer, so this holds either kLangEnglish or kLangChinese.
WORD g_language = kLangEnglish;

class BoxPrompter : public CPrompter {
public:
    int MessageBox(QWidget* parent, const CString& text, const CString& caption,
                   UINT type) override {
        QMessageBox box(parent);
        box.setText(ToQString(text));
        box.setWindowTitle(ToQString(caption));
        // The masks split the style by nibble: 0x124 is the question icon (0x20), Yes and No
        // (0x04) and the second button as default (0x100). MB_ICONWARNING equals
        // MB_ICONEXCLAMATION, so one case serves both.
        switch (type & 0xF0) {
            case MB_ICONERROR:
                box.setIcon(QMessageBox::Critical);
                break;
            case MB_ICONQUESTION:
                box.setIcon(QMessageBox::Question);
                break;
            case MB_ICONEXCLAMATION:
                box.setIcon(QMessageBox::Warning);
                break;
            case MB_ICONINFORMATION:
                box.setIcon(QMessageBox::Information);
                break;
            default:
                break;
        }
        switch (type & 0x0F) {
            case MB_OKCANCEL:
                box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
                break;
            case MB_YESNOCANCEL:
                box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
                break;
            case MB_YESNO:
                box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
                break;
            default:
                box.setStandardButtons(QMessageBox::Ok);
                break;
        }
        if (type & MB_DEFBUTTON2)
            box.setDefaultButton((type & 0x0F) == MB_OKCANCEL ? QMessageBox::Cancel
                                                              : QMessageBox::No);
        // Whatever is not OK, Yes or No comes back as IDCANCEL.
        switch (box.exec()) {
            case QMessageBox::Ok:
                return IDOK;
            case QMessageBox::Yes:
                return IDYES;
            case QMessageBox::No:
                return IDNO;
            default:
                return IDCANCEL;
        }
    }
    void Beep() override { QApplication::beep(); }
};

// The slot is built on first use, so it is ready whenever a caller asks, and it starts with the
// QMessageBox prompter.
std::shared_ptr<CPrompter>& PrompterSlot() {
    static std::shared_ptr<CPrompter> slot = std::make_shared<BoxPrompter>();
    return slot;
}

// The folder of the file this code was loaded from (the UI library itself).
std::filesystem::path OwnFolder() {
    return tessaron::FolderOfCodeAt(reinterpret_cast<const void*>(&OwnFolder));
}

}  // namespace

WORD GetUiLanguage() {
    return g_language;
}
void SetUiLanguage(WORD lang) {
    // An unknown language, 0 included, becomes English. The assignment comes first because
    // InstallQtTranslations reads g_language; the language stays set even if that call returns
    // false.
    g_language = lang == kLangChinese ? kLangChinese : kLangEnglish;
    InstallQtTranslations();
}

bool InstallQtTranslations() {
    // Qt's own texts (the buttons of message boxes, button boxes and wizards, the standard
    // context menus) come from Qt's translation files, in Debian's qt6-translations-l10n.
    static QTranslator* installed = nullptr;
    if (QCoreApplication::instance() == nullptr) return false;
    // The old translator goes before the new language is looked at. Switching to English thus
    // brings back Qt's built-in texts, and repeated calls do not stack translators.
    if (installed != nullptr) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (g_language != kLangChinese) return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    // installTranslator does not take ownership, so the static pointer keeps the object until the
    // next call deletes it.
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
    return true;
}

QString FillInserts(const QString& text, const QStringList& inserts) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // n is -1 at the last character or before a non-digit. Only one digit is read, so "%12" is
        // insert 1 followed by "2"; "%0", or "%3" with two inserts, stays as written.
        const int n = i + 1 < text.size() ? text[i + 1].digitValue() : -1;
        if (text[i] == QLatin1Char('%') && n >= 1 && n <= inserts.size()) {
            out += inserts[n - 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Reads the library's own catalogue, not the current resource module, so a host's module need not
// hold this id.
QString OkText() {
    return ToQString(ZintabResources().LoadString(kOkTextId));
}

QString CancelText() {
    return ToQString(ZintabResources().LoadString(kCancelTextId));
}

WORD InitUiLanguage(int argc, const char* const* argv) {
    WORD fromLocale = kLangEnglish;
    // The first variable that is set and not empty decides alone: LC_ALL=en_US.UTF-8 with
    // LANG=zh_CN.UTF-8 gives English. The result is only the fallback handed to LanguageFromArgs.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            fromLocale = LanguageFromLocaleName(value);
            break;
        }
    }
    SetUiLanguage(LanguageFromArgs(argc, argv, fromLocale));
    return g_language;
}

CModuleResources::CModuleResources(std::filesystem::path folder)
    : m_catalog(std::move(folder), tessaron::MessageCatalog::kEnglish) {}

// An empty variable counts as unset. The name is appended as it is and must not be null.
std::filesystem::path CModuleResources::FolderOf(const char* moduleName) {
    const char* root = std::getenv("TESSARON_UI_MESSAGES");
    const std::filesystem::path base =
        root != nullptr && *root != '\0' ? std::filesystem::path(root) : OwnFolder() / "messages";
    return base / moduleName;
}

CString CModuleResources::LoadString(UINT id, WORD lang) const {
    return LookupLocalizedText(id, lang == 0 ? g_language : lang,
                               [this](DWORD i, WORD l) { return m_catalog.RawText(i, l); });
}

std::optional<std::vector<MenuItemDesc>> CModuleResources::LoadMenuDesc(UINT id, WORD lang) const {
    // The language's own menu, else the English one: a Chinese entry that is missing, empty or
    // malformed must not leave a window without its menu.
    const WORD own = lang == 0 ? g_language : lang;
    // The loop tries at most two languages; the break keeps an English user's failed menu from
    // being read and parsed twice. A text that parses to no entries counts as no menu.
    for (const WORD language : {own, kLangEnglish}) {
        const std::optional<CString> text = m_catalog.RawText(id, language);
        if (text && !text->IsEmpty()) {
            auto items = ParseMenuText(*text);
            if (items && !items->empty()) return items;
        }
        if (language == kLangEnglish) break;
    }
    return std::nullopt;
}

// Top-level commands and separators are skipped, since only popups become menus. Each call builds
// new menus; with a null parent the caller must delete them.
std::vector<QMenu*> CModuleResources::LoadMenu(UINT id, QWidget* parent, WORD lang) const {
    std::vector<QMenu*> menus;
    auto items = LoadMenuDesc(id, lang);
    if (!items) return menus;
    for (const MenuItemDesc& item : *items) {
        if (!item.popup) continue;
        auto* menu = new QMenu(ToQString(item.text), parent);
        FillMenu(menu, item.items);
        menus.push_back(menu);
    }
    return menus;
}

// The folder is fixed at the first call, so a later change of TESSARON_UI_MESSAGES does not move
// it.
const CModuleResources& ZintabResources() {
    static const CModuleResources resources(CModuleResources::FolderOf("zintab"));
    return resources;
}

namespace {
const CModuleResources* g_resourceModule = nullptr;
}  // namespace

const CModuleResources& GetResourceModule() {
    return g_resourceModule != nullptr ? *g_resourceModule : ZintabResources();
}

// The pointer is kept without ownership, so the module must outlive its use here. nullptr returns
// to the library's own texts.
void SetResourceModule(const CModuleResources* module) {
    g_resourceModule = module;
}

// Recurses once for each popup level. addMenu makes the submenu a child of the menu, so deleting
// the top menu frees the whole tree.
void FillMenu(QMenu* menu, const std::vector<MenuItemDesc>& items) {
    for (const MenuItemDesc& item : items) {
        if (item.separator) {
            menu->addSeparator();
        } else if (item.popup) {
            QMenu* sub = menu->addMenu(ToQString(item.text));
            FillMenu(sub, item.items);
        } else {
            QAction* action = menu->addAction(ToQString(item.text));
            action->setData(static_cast<uint>(item.id));
        }
    }
}

// Actions that open a submenu give 0, and so do separators, whose empty data fails the conversion.
UINT ActionCommandId(const QAction* action) {
    if (action == nullptr || action->menu() != nullptr) return 0;
    bool ok = false;
    const uint id = action->data().toUInt(&ok);
    return ok ? id : 0;
}

CPrompter& GetPrompter() {
    return *PrompterSlot();
}

// A null prompter is replaced here, so GetPrompter can dereference the slot without a test. Do not
// keep a reference from GetPrompter across this call, as the old prompter may be destroyed.
void SetPrompter(std::shared_ptr<CPrompter> prompter) {
    PrompterSlot() = prompter ? std::move(prompter) : std::make_shared<BoxPrompter>();
}

void InstallErrorReporter() {
    tessaron::SetErrorReporter([](const CString& text, const CString& title) {
        // The catalogs' texts come with the blank after their heading and a line end.
        const CString shown = FromQString(ToQString(text).trimmed());
        // The prompter is looked up at each report, so one set after this installation is used
        // too.
        GetPrompter().MessageBox(QApplication::activeWindow(), shown, title,
                                 MB_OK | MB_ICONWARNING);
    });
}

}  // namespace zintab

// Without a parent the box belongs to the active window, if there is one.
int AfxMessageBox(const CString& text, UINT type, QWidget* parent) {
    const CString caption = FromQString(QApplication::applicationName());
    return zintab::GetPrompter().MessageBox(
        parent != nullptr ? parent : QApplication::activeWindow(), text, caption, type);
}

// The type is ignored: each value gives the same beep.
void MessageBeep(int) {
    zintab::GetPrompter().Beep();
}

CString LoadLocalizedString(UINT id, const zintab::CModuleResources* module) {
    return (module != nullptr ? *module : zintab::GetResourceModule()).LoadString(id);
}
