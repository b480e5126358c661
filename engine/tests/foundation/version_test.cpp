#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "kavrel/engine.h"

TEST(EngineLibrary, AnswersContractVersionThroughDlopen) {
  const std::string path = std::string(KAVREL_BIN_DIR) + "/lib/libkavrel_engine.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Fn = uint32_t (*)();
  auto fn = reinterpret_cast<Fn>(dlsym(lib, "kavrel_engine_contract_version"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 3u);
  EXPECT_EQ(kavrel_engine_contract_version(), 3u);
  dlclose(lib);
}
