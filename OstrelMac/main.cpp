#include "app/OstrelMacApp.h"

int main(int argc, char** argv) { return ostrel::OstrelMacApp::run(argc, argv); }
