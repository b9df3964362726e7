/*
 * Hands the arguments to zebulo_main, whose result becomes the exit status.
 */
#include "run.hpp"

int main(int argc, char** argv) {
    return zebulo::zebulo_main(argc, argv);
}
