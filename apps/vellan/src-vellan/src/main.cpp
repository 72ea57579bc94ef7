/*
 * Passes the command line to `pelliward::run` and returns its exit code.
 */
#include "app/run.hpp"

int main(int argc, char** argv) {
  return pelliward::run(argc, argv);
}
