# The one test of a build without GoogleTest: it fails, and says why.
message(FATAL_ERROR "GoogleTest is not installed, so the tests were not built: "
                    "apt-get install libgtest-dev, then run the test command again")
