/*
 * Counts every row, data, reset and cameraNew notification from the model, and separately those
 * emitted on a thread other than the one the model lives in.
 */
#include "support/thread_watch.h"

#include "device/jorn_model.h"

#include <QThread>

thread_watch::thread_watch(JornModel &model)
{
    const auto note = [this, &model] {
        ++seen;
        // With a direct connection the lambda runs on the emitting thread, so this compares the
        // emitter's thread with the model's thread affinity.
        if (QThread::currentThread() != model.thread())
            ++foreign;
    };
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, note, Qt::DirectConnection);
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model, note, Qt::DirectConnection);
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model, note, Qt::DirectConnection);
    QObject::connect(&model, &QAbstractItemModel::modelReset, &model, note, Qt::DirectConnection);
    QObject::connect(&model, &JornModel::cameraNew, &model, note, Qt::DirectConnection);
}
