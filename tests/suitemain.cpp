/*
 * Hands the command line to runSuites and exits with its result.
 */
#include "support/testmain.h"

int main(int argc, char** argv) {
    return torrelin::test::runSuites(argc, argv);
}
