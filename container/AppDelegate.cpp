/*
 * Application-delegate callbacks that change nothing; the launch callback reports success by
 * returning true.
 */
#include "container/AppDelegate.h"

bool AppDelegate::application(UIApplication&, const LaunchOptions&) { return true; }
void AppDelegate::applicationWillResignActive(UIApplication&) {}
void AppDelegate::applicationDidEnterBackground(UIApplication&) {}
void AppDelegate::applicationWillEnterForeground(UIApplication&) {}
void AppDelegate::applicationDidBecomeActive(UIApplication&) {}
void AppDelegate::applicationWillTerminate(UIApplication&) {}
