#include "app/report.h"

#include "platform/platform.h"

namespace kelvaro {

void ReportFailure(App& app, const std::string& file, const std::string& reason) {
  if (!app.platform) return;
  app.platform->ErrorLine("kelvaro: " + (file.empty() ? "" : file + ": ") + reason);
}

}  // namespace kelvaro
