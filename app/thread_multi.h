#pragma once
// The worker of one mass-configuration item: runs MultiItem::run() on a
// thread of its own. The item must outlive the worker; the destructor waits
// for the thread's end, so a worker may be deleted as soon as its finished()
// has arrived.

#include <QThread>

class MultiItem;

class ThreadMulti final : public QThread
{
    Q_OBJECT

  public:
    explicit ThreadMulti(MultiItem *item);
    ~ThreadMulti() override;

    MultiItem *item = nullptr;

  protected:
    void run() override;
};
