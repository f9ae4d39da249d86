// A shared library that is no plug-in: it exports one half of the
// second-generation pair and nothing else the host looks for.
#include <cstdint>

#ifdef _WIN32
#define PLAIN_EXPORT extern "C" __declspec(dllexport)
#else
#define PLAIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

PLAIN_EXPORT int32_t getModuleProperties(int32_t index, void* properties) {
  (void)properties;
  return index == 0 ? 1 : 0;
}
