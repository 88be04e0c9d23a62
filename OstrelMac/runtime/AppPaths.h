#pragma once
// Where the application keeps its files. Every folder the app writes hangs off one of these
// roots, so tests can move them all into a temporary folder at once.
//
//   applicationSupport()  $XDG_DATA_HOME/Ostrel     (default ~/.local/share/Ostrel)
//   caches()              $XDG_CACHE_HOME/Ostrel    (default ~/.cache/Ostrel)
//   configuration()       $XDG_CONFIG_HOME/Ostrel   (default ~/.config/Ostrel)
//   temporary()           $XDG_RUNTIME_DIR/Ostrel, else <caches()>/tmp; private (0700), never /tmp
//   downloads()           $XDG_DOWNLOAD_DIR, else ~/Downloads
//   home()                $HOME
//
// Relative XDG values are ignored, as the XDG rules ask. The accessors only compute paths;
// callers create what they write with ensureDirectory() (or makeTemporary()), off the GUI thread
// in a turn. The start makes temporary() (0700) once.

#include "runtime/Environment.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace ostrel {

class AppPaths {
public:
    // Roots from Environment::shared().
    AppPaths();
    explicit AppPaths(const Environment& environment);

    // The instance in the service registry.
    static AppPaths& shared();
    // Installs an instance whose every root lies under `dir` (home is <dir>/home, data
    // <dir>/data/Ostrel, caches <dir>/cache/Ostrel, configuration <dir>/config/Ostrel,
    // downloads <dir>/home/Downloads, temporary <dir>/cache/Ostrel/tmp).
    static void setTestRoot(const QString& dir);
    static AppPaths forRoot(const QString& dir);
    // Installs `paths` as the instance in the registry. Its data, configuration, cache and runtime
    // folders become the program's own, inside which no link is followed (openDirectory).
    static void install(std::shared_ptr<AppPaths> paths);

    QString home() const { return home_; }
    QString applicationSupport() const { return applicationSupport_; }
    QString caches() const { return caches_; }
    QString configuration() const { return configuration_; }
    QString downloads() const { return downloads_; }
    // The path only: the start made it, and what writes there makes it again (makeTemporary, or
    // ensureDirectory for a folder inside, parents included) off the GUI thread, as a cleaner of
    // the runtime folder may have taken it since.
    QString temporary() const { return temporary_; }
    // Creates temporary() (0700, through the own folders' safe walk) if needed and returns its
    // path, even when that fails, which the caller then sees as a failing write. Opens and may
    // make a folder: at the start, or off the GUI thread.
    QString makeTemporary() const;
    // The private temporary folder under the caches (<caches()>/tmp), which temporary() is when
    // XDG_RUNTIME_DIR is not set; created (0700) on every call like makeTemporary(). For what has
    // to go on at the start when the runtime folder cannot be used.
    QString cachesTemporary() const;

    // Creates `path` and missing parents with `mode`. An existing folder gets `mode` too, so a
    // private folder stays private. False, with errno set, when it cannot be made, is not a
    // directory, belongs to another user (EPERM) or is reached through a link openDirectory()
    // refuses.
    static bool ensureDirectory(const QString& path, mode_t mode = 0700);
    // As ensureDirectory, and returns the folder open (read-only, close-on-exec), for what is made
    // in it to be made there and nowhere its path may lead later; -1 with errno when it fails,
    // and `why` then says why: what another user could change on the way to it, or the error.
    static int openEnsuredDirectory(const QString& path, mode_t mode = 0700, QString* why = nullptr);
    // Opens the folder at `path` one component at a time (read-only, close-on-exec); -1 with
    // errno when that fails. One of the program's own folders (those of the installed instance)
    // is reached only through links and folders no one but this user or root can change
    // (PathChain): a folder kept elsewhere by the user, a stow-style relative link or /home as a
    // link of root's, never a way through a folder others can write or a folder of another user
    // (ELOOP). It is then held open and what lies in it is opened from there, so a change on the
    // way later leads nothing elsewhere; it is reached afresh only once it was moved or removed.
    // Inside it no link is followed at all (ELOOP), not even one of the user's: nothing there is
    // theirs to lay out, and a link would take what the program makes and writes to wherever it
    // leads. Outside them a link is followed only when it and the folder it leads to are this
    // user's or root's.
    static int openDirectory(const QString& path);
    // The data, configuration, cache and runtime folders: the program's own.
    QStringList ownFolders() const;
    // The program's own folder of the installed instance that `path` (cleaned, textually) is or
    // lies below, the innermost when they nest; nullopt for a path outside them all.
    static std::optional<QString> ownFolderOf(const QString& path);

    // Creates the data and configuration roots private (0700) when missing and tightens what an
    // earlier version or a loose umask left open beneath them: folders 0700, files without group
    // or other rights. Returns the number of items that could not be changed.
    int makeStoresPrivate() const;

    // The program's own folders (data, configuration, caches, the runtime folder and the one
    // under the caches that stands in for it) that are not this user's alone: a link of another
    // user in a folder's place, an item another user owns, or a way to the folder (or to where it
    // would be made) through a link or folder another user can change. That user could swap what
    // lies in them, so the program uses none of them. The folders the program makes inside them
    // (logs, namespaces…) are its own: any link in their place is named too. Each entry names the
    // folder and says why. The roots found sound are held for openDirectory().
    QStringList foreignFolders() const;

    // A single path component safe to join: not empty, not "." or "..", no "/", "\\" or NUL.
    // Every name read from a stored file or a peer is checked with this before it is joined.
    static bool isBareName(const QString& name);
    // `dir`/`name`, cleaned, when `name` is a bare name; nullopt otherwise.
    static std::optional<QString> joinBare(const QString& dir, const QString& name);
    // `dir`/`relative`, cleaned, when that stays strictly inside `dir` (sub-folders allowed);
    // nullopt for an absolute `relative`, one with NUL, or one whose ".." leads out.
    static std::optional<QString> joinInside(const QString& dir, const QString& relative);
    // Whether `path`, cleaned, is `dir` itself or lies below it (textual; links not followed).
    static bool isInside(const QString& dir, const QString& path);
    // An id or an outside name made into a bare file-name part: "/", "\\", NUL and other
    // control characters become "_", and the result is cut to `maxBytes` of UTF-8. An empty
    // result, "." or ".." becomes "_", so the result is always a bare name.
    static QString safeComponent(const QString& raw, int maxBytes = 200);
    // Textual clean ("a//b/../c" -> "a/c"); works where the target does not exist.
    static QString clean(const QString& path);

private:
    QString home_;
    QString applicationSupport_;
    QString caches_;
    QString configuration_;
    QString downloads_;
    QString temporary_;
};

} // namespace ostrel
