#include <string>
#include <vector>

#include "desktop/program/product_desktop.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    return qm::run_app(arguments, qm::product_desktop());
}
