#pragma once

// Registers the embedded resource tree (documents, images, cursors, fonts). Safe to call more than
// once; needed before anything loads a ":/" path.
void initMorvantaResources();
