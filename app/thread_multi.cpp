/*
 * run() hands control to the item; the destructor blocks until it returns.
 */
#include "app/thread_multi.h"

#include "app/multi_item.h"

ThreadMulti::ThreadMulti(MultiItem *i) : QThread(nullptr), item(i) {}

ThreadMulti::~ThreadMulti()
{
    wait();
}

void ThreadMulti::run()
{
    item->run();
}
