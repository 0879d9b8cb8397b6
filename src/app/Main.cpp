#include "app/QuillonApplication.h"

// The framework's standard start: creates the application, enforces the single instance, runs the message
// loop until a quit, shuts down and deletes the application.
START_JUCE_APPLICATION(QuillonApplication)
