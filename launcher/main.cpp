#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return argc < 2 ? -1 : 0;
}
