// Test fixture for the runtime's database readers and writers: a stand-in
// host with a fresh in-memory database, and a record whose Say slot is
// replaced by a recorder, so tests see exactly what would be said.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "host/host.h"
#include "runtime/hostrec.h"
#include "testsupport/log_watch.h"

using testsupport::LogWatch;

struct SayRecorder {
  std::vector<std::string> said;
  std::string refuse;  // Say answers 0 for exactly this text
};

inline SayRecorder* g_say = nullptr;

inline int RecordingSay(HostRecord*, const char* text) {
  std::string t = text ? text : "";
  g_say->said.push_back(t);
  return g_say->refuse.empty() || t != g_say->refuse ? 1 : 0;
}

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(HostDbOpen(&host, ":memory:", &err)) << err;
    HostActivate(&host);
    rec = std::make_unique<HostRecord>();
    HostInitRecord(rec.get(), "Test", "100", "4940123");
    g_say = &say;
    rec->Say = RecordingSay;
  }
  void TearDown() override {
    g_say = nullptr;
    HostActivate(nullptr);
  }
  void Seed(const std::string& sql) {
    std::string err;
    ASSERT_TRUE(HostDbExecScript(&host, sql, &err)) << err << "\n" << sql;
  }
  // The rows of a query, each as "col=value|col=value" (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    for (const HostRow& row : HostDbQuery(&host, sql)) {
      std::string line;
      for (size_t i = 0; i < row.names.size(); ++i) {
        if (i) line += "|";
        line += row.values[i] ? *row.values[i] : "NULL";
      }
      out.push_back(line);
    }
    return out;
  }
  // Every statement the host ran for the runtime, as the transcript shows it.
  std::vector<std::string> Statements(const char* slot) {
    std::vector<std::string> out;
    for (const std::string& line : host.transcript)
      if (line.rfind(slot, 0) == 0) out.push_back(line);
    return out;
  }

  Host host;
  std::unique_ptr<HostRecord> rec;
  SayRecorder say;
};
