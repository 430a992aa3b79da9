#include "platform/DynamicModule.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// The path of the first regular file named fileName in folders; empty, with the
// reason in error, when there is none.
std::string FindFile(const std::vector<std::string>& folders, const std::string& fileName, std::string& error) {
  for (const std::string& folder : folders) {
    const std::string path = folder + fileName;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  error = fileName + " was not found";
  if (!folders.empty()) {
    error += " in ";
    for (size_t i = 0; i < folders.size(); ++i) error += (i ? " or " : "") + folders[i];
  }
  return std::string();
}
}  // namespace

void* LoadModule(const std::vector<std::string>& folders, const std::string& fileName, std::string& error) {
  const std::string path = FindFile(folders, fileName, error);
  if (path.empty()) return nullptr;
  // RTLD_NOW: a module that does not fit this program fails here, not in the
  // middle of a run.
  if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
  const char* reason = ::dlerror();
  error = reason ? reason : path + " cannot be loaded";
  return nullptr;
}

void* ModuleSymbol(void* module, const char* name) { return module ? ::dlsym(module, name) : nullptr; }

void ExecProgramInstead(const std::vector<std::string>& folders, const std::string& fileName, char** argv,
                        std::string& error) {
  const std::string path = FindFile(folders, fileName, error);
  if (path.empty()) return;
  ::execv(path.c_str(), argv);
  error = path + ": " + std::strerror(errno);
}
