// Start-up: draws the clouds and starts the transport requests at once;
// builds the controls, starts the animations and asks for the preset list
// on load; restarts the animations on resize.
'use strict';

drawClouds();
startTransportRequests();

window.addEventListener('load', () => {
    startAnimations();
    buildControls();
    window.requestPresets();
});

window.addEventListener('resize', startAnimations);
