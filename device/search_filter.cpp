/*
 * Orders proxy rows by turning each cell's display text into a 32-bit IPv4 number and comparing
 * the numbers.
 */
#include "device/search_filter.h"

#include "device/ipv4_text.h"

#include <cstdint>
#include <string>

namespace
{

// The host-order number of a dotted IPv4 address; that of 255.255.255.255
// for any other text, the empty one included.
std::uint32_t ipv4_number(const QVariant &value)
{
    const std::string text = value.toString().toUtf8().toStdString();
    if (!is_ipv4_text(text))
        return 0xFFFFFFFFu;
    std::uint32_t number = 0;
    std::uint32_t part = 0;
    for (const char c : text) {
        if (c == '.') {
            number = (number << 8) | part;
            part = 0;
        } else {
            part = part * 10 + static_cast<std::uint32_t>(c - '0');
        }
    }
    return (number << 8) | part;
}

} // namespace

SearchFilter::SearchFilter() = default;

SearchFilter::~SearchFilter() = default;

bool SearchFilter::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QAbstractItemModel *model = sourceModel();
    // Without a source model every pair compares equal.
    if (!model)
        return false;
    return ipv4_number(model->data(left, Qt::DisplayRole)) <
           ipv4_number(model->data(right, Qt::DisplayRole));
}
