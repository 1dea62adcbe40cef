// The status store on its own: batches of whole records in arrival order,
// rows stopped and started again, the samples of the graphs, and whatever
// bytes a local program may send.

#include <QTest>

#include <cmath>
#include <limits>
#include <random>

#include "app/status_store.h"
#include "app_fixture.h"
#include "live_fixture.h"

using app_test::Record;

namespace {

std::span<const std::byte> Bytes(const QByteArray& datagram) {
  return std::as_bytes(std::span(datagram.constData(), static_cast<std::size_t>(datagram.size())));
}

std::vector<int> Rows(const StatusStore& store) {
  std::vector<int> rows;
  for (const t_stream_status& r : store.Records()) rows.push_back(r.row);
  return rows;
}

}  // namespace

class StatusStoreTest : public QObject {
  Q_OBJECT
 private slots:
  // Five rows in groups of 2, 2 and 1: a batch is complete with the fifth
  // record, whichever threads sent them. A thread that reports twice fills
  // a batch with its rows twice and gives one sample for the run.
  void batchesInArrivalOrder() {
    StatusStore store;
    store.Create(5, 3);
    std::vector<std::vector<int>> batches;
    std::vector<int> sampled;
    const auto on_batch = [&] {
      batches.push_back(Rows(store));
      store.TakeSamples([&](int thread) { sampled.push_back(thread); });
    };
    const auto feed = [&](std::vector<t_stream_status> records) {
      store.Feed(Bytes(app_test::Datagram(records)), on_batch);
    };
    feed({Record(0, 1, 0, 1, 10), Record(0, 2, 0, 1, 10)});
    feed({Record(1, 3, 0, 1, 20), Record(1, 4, 0, 1, 20)});
    QCOMPARE(batches.size(), std::size_t(0));
    feed({Record(2, 5, 0, 1, 30)});
    QCOMPARE(batches.size(), std::size_t(1));
    QCOMPARE(store.Count(), 0);

    feed({Record(0, 1, 0, 2, 11), Record(0, 2, 0, 2, 11)});
    feed({Record(0, 1, 0, 2, 12), Record(0, 2, 0, 2, 12)});
    feed({Record(1, 3, 0, 1, 21), Record(1, 4, 0, 1, 21)});
    QCOMPARE(batches, (std::vector<std::vector<int>>{{1, 2, 3, 4, 5}, {1, 2, 1, 2, 3}}));
    QCOMPARE(store.Count(), 1);  // row 4 opens the next batch
    QCOMPARE(sampled, std::vector<int>({0, 1, 2, 0, 1}));
    QCOMPARE(store.Load(0)[kHistorySamples - 1], 11.0);
    QCOMPARE(store.Load(1)[kHistorySamples - 1], 21.0);
    QCOMPARE(store.Load(2)[kHistorySamples - 1], 30.0);  // no sample from the second batch
    // The total counts each row once, with its newest rate: not 2 + 2 + 2 + 2 + 1.
    QCOMPARE(store.Output()[kHistorySamples - 2], 5.0);
    QCOMPARE(store.Output()[kHistorySamples - 1], 7.0);
  }

  // A stopped row sends no records: a batch holds one record per row that
  // reports, whenever the stop or the start comes between the threads'
  // reports, and a record sent before the stop that comes after it is
  // dropped. Rows 1-2, 3-4 and 5 report as threads 0, 1 and 2; a step is a
  // report ("1 2"), a stop ("stop 3") or a start ("start 3").
  void stoppedRowsLeaveTheBatches_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("batches");
    QTest::newRow("stopped between batches, its late record dropped")
        << "stop 3|1 2|3 4|5|1 2|4|5"
        << "1 2 4 5/1 2 4 5";
    QTest::newRow("stopped after its record came")
        << "1 2|3 4|stop 3|5|1 2|4|5"
        << "1 2 4 5/1 2 4 5";
    QTest::newRow("stopped before its record came")
        << "1 2|stop 3|3 4|5|1 2|4|5"
        << "1 2 4 5/1 2 4 5";
    // Its thread left it out before the window learnt of the stop.
    QTest::newRow("the stop completes the batch")
        << "1 2|4|5|stop 3|1 2|4|5"
        << "1 2 4 5/1 2 4 5";
    QTest::newRow("stopped and started again")
        << "stop 3|1 2|4|5|start 3|1 2|3 4|5|1 2|3 4|5"
        << "1 2 4 5/1 2 3 4 5/1 2 3 4 5";
    // Its thread reported without it before it joined: the next report of
    // a row the batch holds ends the batch, so it keeps to the reports.
    QTest::newRow("started after its thread reported")
        << "stop 3|1 2|4|start 3|5|1 2|3 4|5|1 2|3 4|5"
        << "1 2 4 5/1 2 3 4 5/1 2 3 4 5";
    QTest::newRow("started, its first record dropped as late")
        << "stop 3|1 2|3 4|start 3|5|1 2|3 4|5"
        << "1 2 4 5/1 2 3 4 5";
    QTest::newRow("every row stopped: nothing to batch")
        << "stop 1|stop 2|stop 3|stop 4|stop 5|1 2|3 4|5|start 5|5"
        << "5";
  }
  void stoppedRowsLeaveTheBatches() {
    QFETCH(QString, steps);
    StatusStore store;
    store.Create(5, 3);
    QStringList batches;
    const auto on_batch = [&] {
      QStringList rows;
      for (const t_stream_status& r : store.Batch()) rows << QString::number(r.row);
      batches << rows.join(' ');
    };
    for (const QString& step : steps.split('|')) {
      const QStringList words = step.split(' ');
      if (words[0] == "stop") {
        store.StopRow(words[1].toInt(), on_batch);
      } else if (words[0] == "start") {
        store.StartRow(words[1].toInt());
      } else {
        std::vector<t_stream_status> report;
        for (const QString& row : words) report.push_back(Record((row.toInt() - 1) / 2, row.toInt(), 0, 1, 10));
        store.Feed(Bytes(app_test::Datagram(report)), on_batch);
      }
    }
    QTEST(batches.join('/'), "batches");
    // What is drawn again after a resize holds no record of a stopped row.
    for (const t_stream_status& r : store.Records()) QVERIFY(r.row == 0 || !store.Stopped(r.row));
  }

  // A stopped row counts as stopped and adds nothing to the output; started
  // again, it is silent until it reports.
  void stoppedRowsInTheCountsAndTheOutput() {
    StatusStore store;
    store.Create(3, 1);
    int batches = 0;
    const auto on_batch = [&] {
      ++batches;
      store.TakeSamples([](int) {});
    };
    store.Feed(Bytes(app_test::Datagram({Record(0, 1, 0, 1, 10), Record(0, 2, 0, 2, 10),
                                         Record(0, 3, 0, 4, 10)})),
               on_batch);
    store.StopRow(2, on_batch);
    store.StopRow(2, on_batch);  // once is enough
    QCOMPARE(store.BatchRows(), 2);
    store.Feed(Bytes(app_test::Datagram({Record(0, 1, 0, 1, 10), Record(0, 3, 0, 4, 10)})),
               on_batch);
    QCOMPARE(batches, 2);
    QCOMPARE(store.Output()[kHistorySamples - 1], 5.0);
    t_status_counts counts = store.Counts();
    QCOMPARE(counts.playing, 2);
    QCOMPARE(counts.stopped, 1);
    store.StartRow(2);
    store.StartRow(2);
    QCOMPARE(store.BatchRows(), 3);
    counts = store.Counts();
    QCOMPARE(counts.silent, 1);
    QCOMPARE(counts.stopped, 0);
  }

  // Bytes after the last whole record are never read; without a store a
  // datagram is dropped.
  void partialRecordsAndNoStore() {
    StatusStore store;
    int batches = 0;
    const auto on_batch = [&] { ++batches; };
    const QByteArray three = app_test::Datagram(
        {Record(4, 1, 10, 1, 5), Record(4, 2, 20, 2, 5), Record(4, 3, 30, 3, 5)});
    store.Feed(Bytes(three), on_batch);
    QVERIFY(!store.Exists());

    store.Create(3, 2);
    store.Feed(Bytes(three.left(100)), on_batch);
    QCOMPARE(store.Count(), 2);
    QCOMPARE(Rows(store), std::vector<int>({1, 2, 0}));
    store.Feed(Bytes(three.left(39)), on_batch);
    QCOMPARE(store.Count(), 2);
    QCOMPARE(batches, 0);

    store.Release();
    store.Feed(Bytes(three), on_batch);
    QCOMPARE(batches, 0);
    QCOMPARE(store.Count(), 0);
  }

  // Any local program can send to the status port: out-of-range indices and
  // numbers that are no numbers must leave the store whole and the graphs'
  // samples inside their axes.
  void anyBytesAreSafe() {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr int kMin = std::numeric_limits<int>::min();
    constexpr int kMax = std::numeric_limits<int>::max();
    StatusStore store;
    store.Create(7, 3);
    int wrong_thread = 0;
    const auto on_batch = [&] {
      store.TakeSamples([&](int thread) { wrong_thread += thread < 0 || thread >= 3; });
    };
    store.Feed(Bytes(app_test::Datagram({
                   Record(kMin, kMin, std::nan(""), kInf, -kInf, kMin, kMin),
                   Record(kMax, kMax, kInf, -kInf, std::nan("")),
                   Record(-1, -1, 1e308, 1e308, 1e308),
                   Record(3, 8, -1, -1, -1),
                   Record(2, 0, 0, 1e300, 100.5),
                   Record(1, 7, 0, std::nan(""), kInf),
                   Record(0, 1, 0, 2, 50),
               })),
               on_batch);
    QCOMPARE(store.Load(2)[kHistorySamples - 1], 100.0);
    QCOMPARE(store.Load(1)[kHistorySamples - 1], 0.0);
    QCOMPARE(store.Output()[kHistorySamples - 1], 2.0);  // rows 1 and 7 only

    std::mt19937 random(7);
    std::uniform_int_distribution<int> length(0, 1000);
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray datagram;
    for (int i = 0; i < 3000; ++i) {
      datagram.resize(length(random));
      for (char& c : datagram) c = static_cast<char>(byte(random));
      store.Feed(Bytes(datagram), on_batch);
      QVERIFY(store.Count() < store.Rows());
    }
    QCOMPARE(wrong_thread, 0);
    for (int t = 0; t < store.Threads(); ++t) {
      for (double sample : store.Load(t)) QVERIFY(sample >= 0.0 && sample <= 100.0);
    }
    for (double sample : store.Output())
      QVERIFY(sample >= 0.0 && sample <= 7 * kMaxPlottedRateMbps);
  }
};

TAVREL_APP_TEST(StatusStoreTest);
#include "status_store_test.moc"
