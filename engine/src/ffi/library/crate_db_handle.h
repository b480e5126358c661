#pragma once
// The library database handle behind the C interface, shared by the files of its exports.

#include <mutex>

#include "crate_db/crate_db.h"
#include "kavrel/crate_db.h"

struct KavrelCrateDbHandle {
  std::mutex lock;  // serialises every operation on this handle
  kavrel::engine::crate_db::CrateDb db;
};
