#pragma once
// Temporary files of this process that must not outlive it: outputs being written and
// tag rewrites. A fatal signal's handler removes them through removealltemporaries(),
// which is async-signal-safe.

#include <string>

namespace sonomorph {

/// Keeps a path in the process's registry of temporary files while it lives. A path
/// too long for a slot, or one arriving when every slot is taken, is not registered:
/// the file still works, only a fatal signal cannot remove it.
class TTempRegistration {
  public:
    TTempRegistration() = default;
    explicit TTempRegistration(const std::string& path);
    ~TTempRegistration();
    TTempRegistration(const TTempRegistration&) = delete;
    TTempRegistration& operator=(const TTempRegistration&) = delete;

    bool registered() const { return slot_ >= 0; }
    /// Drops the path held and registers `path` (none when empty).
    void reset(const std::string& path = {});

  private:
    int slot_ = -1;
};

/// Creates a new file at `path` with its trailing "XXXXXX" replaced by random letters,
/// registered in `registration` before it exists so that no signal can leave it behind.
/// The open descriptor (O_RDWR, mode 0600), or -1 with errno set; `path` names the file.
int createtemporary(std::string& path, TTempRegistration& registration);

/// Unlinks every registered path. Only atomics and unlink: safe in a signal handler.
void removealltemporaries() noexcept;

/// Makes SIGTERM, SIGHUP and SIGINT remove every registered temporary before they end
/// the process as they otherwise would; for programs with no stop of their own to run.
void removetemporariesonsignals();

/// Paths registered now, for checks outside a signal handler.
int registeredtemporaries() noexcept;

}  // namespace sonomorph
