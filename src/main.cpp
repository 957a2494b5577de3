#include "mirt/lib.hpp"

int main() { return mirt::run(); }
