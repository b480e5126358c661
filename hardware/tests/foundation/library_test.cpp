/*
 * Loads the built shared library with dlopen, finds kavrel_hardware_free_string by its unmangled
 * name and checks that passing it null returns normally.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

TEST(HardwareLibrary, ResolvesFreeStringThroughDlopen) {
  const std::string path = std::string(KAVREL_BIN_DIR) + "/lib/libkavrel_hardware.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Fn = void (*)(char*);
  auto fn = reinterpret_cast<Fn>(dlsym(lib, "kavrel_hardware_free_string"));
  ASSERT_NE(fn, nullptr);
  fn(nullptr);
  dlclose(lib);
}
