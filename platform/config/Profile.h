// The profile: an INI file of sections and keys that stands in for the machine-wide settings of
// the server (section TessaronServer, key DBCN for the database connection string, ...).
//
// The file is found at an explicit path, else at $TESSARON_PROFILE, else at
// /etc/tessaron/tessaron.ini. Sections and keys compare without regard to case (A-Z). A write
// replaces the whole file atomically (a temporary file in the same folder, then rename), keeping
// an existing file's mode, owner and group; a new file is created readable by its owner only
// (0600), because it holds secrets.
//
// Thread safety: every call reads or writes the file afresh; a Profile object holds only its path.
#pragma once

#include <vector>

#include "platform/containers/Arrays.h"
#include "platform/text/String.h"

namespace tessaron {

struct ProfileValue {
    CString section, key, value;
};

class Profile {
public:
    // The profile at $TESSARON_PROFILE or the default path.
    Profile();
    explicit Profile(const CString& path);

    static CString DefaultPath();
    const CString& Path() const { return m_path; }

    // Like GetProfileString/GetProfileInt: the default when the file, section or key is missing.
    CString GetString(const CString& section, const CString& key,
                      const CString& defaultValue = CString()) const;
    int GetInt(const CString& section, const CString& key, int defaultValue) const;
    // The keys of a section, in file order (empty when it is missing).
    CStringArray GetKeys(const CString& section) const;

    // Writes one value (creating the file, section or key); returns false when the file cannot be
    // written. A value holding a line break is refused (it would split the line).
    bool WriteString(const CString& section, const CString& key, const CString& value);
    bool WriteInt(const CString& section, const CString& key, int value);
    // Writes several values in one replace of the file: a reader sees all of them or none.
    // False, with the file unchanged, when one of them is refused or the file cannot be written.
    bool WriteValues(const std::vector<ProfileValue>& values);
    // Removes a key; true when the file is as wanted afterwards.
    bool DeleteKey(const CString& section, const CString& key);
    // Whether a write could replace the file now: its folder exists and this process may make
    // entries in it on a file system mounted for writing. Writes nothing.
    bool Writable() const;

private:
    CString m_path;
};

}  // namespace tessaron
