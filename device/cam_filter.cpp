#include "device/cam_filter.h"

#include "device/jorn_model.h"
#include "platform/udp_socket.h"

#include <QRegExp>
#include <QRegularExpression>

#include <cstdint>

namespace
{

constexpr int column_ipv4 = 2;
constexpr int searched_columns[] = {1, 2, 3, 4, 5};

// Host-order number of a dotted IPv4 text as inet_addr reads it; any other
// text, the empty one included, gives that of 255.255.255.255.
std::uint32_t ipv4_number(const QString &text)
{
    return platform::ipv4_from_text(text.toUtf8().constData());
}

} // namespace

CamFilter::CamFilter()
{
    setDynamicSortFilter(false);
    setSortRole(Qt::DisplayRole);
}

CamFilter::~CamFilter() = default;

bool CamFilter::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    const QAbstractItemModel *model = sourceModel();
    if (!model)
        return true;
    // Whichever of the two filter forms was set last is the one in force; the
    // other one is empty then.
    const QRegularExpression regular = filterRegularExpression();
    const bool use_regular = !regular.pattern().isEmpty();
    const QRegExp classic = filterRegExp();
    // An empty pattern matches every text: the columns need not be read.
    if (!use_regular && classic.pattern().isEmpty())
        return true;

    for (const int column : searched_columns) {
        const QString text =
            model->data(model->index(source_row, column, source_parent), Qt::DisplayRole)
                .toString()
                .toUpper();
        const bool match =
            use_regular ? regular.match(text).hasMatch() : classic.indexIn(text) != -1;
        if (match)
            return true;
    }
    return false;
}

bool CamFilter::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QAbstractItemModel *model = sourceModel();
    if (!model)
        return false;
    // The device list keeps the texts ready: one call gives both cells
    // without a conversion, the address numbers included. It answers what
    // data() would.
    if (const auto *list = qobject_cast<const JornModel *>(model)) {
        JornModel::sort_cell lc;
        JornModel::sort_cell rc;
        if (left.model() == model && right.model() == model && left.column() == right.column() &&
            list->sort_cells(left.column(), left.row(), right.row(), lc, rc)) {
            if (*lc.text == *rc.text)
                return *lc.key < *rc.key;
            if (left.column() == column_ipv4)
                return lc.address < rc.address;
            return *lc.text < *rc.text;
        }
    }

    const QString l = model->data(left, Qt::DisplayRole).toString();
    const QString r = model->data(right, Qt::DisplayRole).toString();
    if (l == r)
        return model->data(left, Qt::UserRole).toString() <
               model->data(right, Qt::UserRole).toString();
    if (left.column() == column_ipv4)
        return ipv4_number(l) < ipv4_number(r);
    return l < r;
}
