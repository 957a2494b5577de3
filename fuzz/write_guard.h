/* A tripwire for extraction: while armed, every call that creates, changes or removes a file
 * anywhere but inside one directory aborts the process with the offending path. The calls are
 * interposed in the fuzz executable itself, ahead of the C library. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* `allowed` must be an absolute path without symbolic links (a canonical path). */
void write_guard_arm(const char* allowed);
void write_guard_disarm(void);

#ifdef __cplusplus
}
#endif
