// thread: owns nothing; each thread's attributes live only while it starts.
#include "core/thread.h"

#include <pthread.h>

int start_detached(void *(*body)(void *), void *arg)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, body, arg);
    pthread_attr_destroy(&attr);
    return rc;
}
