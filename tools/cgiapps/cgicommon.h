// What every web gateway program does with its request.
#pragma once

// The front end may hand over a request body on standard input; it is read
// and dropped, so the front end never blocks on a full pipe.
void CgiDrainInput();
