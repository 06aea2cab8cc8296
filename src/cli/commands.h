#pragma once
// The commands of sonomorph-cli. Each takes the arguments after its name and returns
// the exit code: 0 success, 1 a file failed or was invalid, 2 a usage error.

#include <string>
#include <vector>

namespace sonomorph::cli {

using Args = std::vector<std::string>;

int settingsCommand(const Args& args);
int formatsCommand(const Args& args);
int infoCommand(const Args& args);
int convertCommand(const Args& args);
int shellCommand(const Args& args);

/// Exit 0 up to date, 10 a newer version is offered, 1 the check failed.
int updateCheckCommand(const Args& args);

/// Lets readers download a missing component (from the `componentsurl` setting).
void setUpInstallOnDemand();

/// Prints a usage error to stderr and returns 2.
int usageError(const std::string& message);

}  // namespace sonomorph::cli
