#pragma once
// The small disk that tests/mntns-run mounts for a test registered with
// SMALLDISK: a tmpfs of its own, which a test fills to leave a given number of
// free pages and so sees what a write does on a full disk.
//
//   SmallDisk disk;
//   if (!disk.available())
//       QSKIP("needs tests/mntns-run");
//   QVERIFY(disk.fill_leaving(1));   // one free page of 4096 bytes
//   ...                             // the write under test, below disk.root()
//   disk.release();                 // room again
//
// Only one SmallDisk at a time; the filler goes with the object.

#include <QString>

class SmallDisk final
{
  public:
    static constexpr qint64 page = 4096;

    SmallDisk();
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    // The disk's folder (from VANTRELL_SMALL_DISK); empty without one.
    QString root() const { return root_; }
    bool available() const { return !root_.isEmpty(); }

    // Fills the disk with a filler file until exactly `pages` pages stay
    // free; false when that could not be arranged.
    bool fill_leaving(qint64 pages);
    // Removes the filler.
    void release();

    // Free bytes on the disk now.
    qint64 free_bytes() const;

  private:
    QString root_;
};
