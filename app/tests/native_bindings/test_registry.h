// Several QtTest classes in one executable: each file registers its class here.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace kavrel::app::test {

inline std::vector<std::function<std::unique_ptr<QObject>()>>& registry() {
  static std::vector<std::function<std::unique_ptr<QObject>()>> suites;
  return suites;
}

template <class T>
struct RegisterSuite {
  RegisterSuite() { registry().push_back([] { return std::make_unique<T>(); }); }
};

}  // namespace kavrel::app::test

#define KAVREL_TEST_SUITE(Class) static const kavrel::app::test::RegisterSuite<Class> kRegister##Class;
