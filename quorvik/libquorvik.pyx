# Placeholder until the binding lands.
import numpy
