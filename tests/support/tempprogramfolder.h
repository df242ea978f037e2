#pragma once
// A throw-away program folder: while it lives, the running test seems to be the program
// "vostrel" in it, so every path the program builds from its folder lands inside.
#include <QString>

#include <initializer_list>
#include <string>

class TempProgramFolder {
public:
    TempProgramFolder();
    /// Removes the folder with everything in it and gives the test its own folder back.
    ~TempProgramFolder();
    TempProgramFolder(const TempProgramFolder&) = delete;
    TempProgramFolder& operator=(const TempProgramFolder&) = delete;

    const std::string& path() const { return m_path; }
    /// A path inside the folder.
    std::string file(const std::string& relative) const { return m_path + "/" + relative; }
    std::string archive() const { return file("ID"); }
    std::string database() const { return file("Db/ID.mdb"); }
    /// The same for windows and Qt's file classes.
    QString folderPath() const { return QString::fromStdString(m_path); }
    QString filePath(const QString& relative) const { return folderPath() + QLatin1Char('/') + relative; }

    /// Makes folders inside (with their parents).
    TempProgramFolder& makeFolders(std::initializer_list<const char*> relatives);
    /// An empty person database at Db/ID.mdb; throws when it cannot be made.
    TempProgramFolder& createDatabase();
    /// Links files of the built program folder in by the same names ("tifdll32.so", "tessdata").
    TempProgramFolder& linkProgramFiles(std::initializer_list<const char*> names);
    /// Links `target` in as `name`.
    TempProgramFolder& link(const std::string& target, const std::string& name);
    /// The settings file and the framework's profile go to "config" inside.
    TempProgramFolder& keepSettingsInside();

    /// The built program folder the real libraries come from.
    static std::string builtProgramFolder();

private:
    std::string m_path;
};
